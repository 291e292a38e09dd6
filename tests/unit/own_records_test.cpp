// A command's own copies of the host's records: the parameter record holds
// the copies while the command runs and the host's records again on every
// way out, also when the answer cannot reach the host.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "args/args.h"
#include "flash/dispatch/own_records.h"
#include "support/errors.h"
#include "support/host_boundary.h"

using namespace torvane;

namespace {

// The host's lock, refused from its `refuse_from`th take on (a host that is
// ending).
struct EndingHost {
  int takes = 0;
  explicit EndingHost(int refuse_from) {
    support::set_host_lock([this, refuse_from](const std::function<void()>& f) {
      if (++takes >= refuse_from) throw support::RuntimeError("the host interpreter is ending");
      f();
    });
  }
  ~EndingHost() { support::set_host_lock(nullptr); }
};

}  // namespace

TEST(OwnRecords, HostRecordsComeBackWhenTheAnswerFails) {
  struct Case {
    const char* name;
    bool command_throws;
  };
  for (const Case c : {Case{"returns", false}, Case{"throws", true}}) {
    args::Args a;
    auto held = std::make_shared<args::LdCallParaClass>();
    a.tLdCallPara = held;
    EndingHost host(2);  // the copy is taken, the answer is refused
    EXPECT_THROW(OnOwnRecords(a,
                              [&]() -> int64_t {
                                EXPECT_NE(a.tLdCallPara, held) << c.name;
                                a.tLdCallPara->SetP2ICallAssPara();
                                if (c.command_throws) throw support::ValueError("bad");
                                return 0;
                              }),
                 std::exception)
        << c.name;
    EXPECT_EQ(a.tLdCallPara, held) << c.name;
    EXPECT_EQ(held->cur_assigned_para, args::LdCallParaClass::invalid_para) << c.name;
  }
}
