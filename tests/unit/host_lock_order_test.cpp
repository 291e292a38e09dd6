// Commands that run under the module lock take the host's lock (the one
// over the records the host shares) only with the module lock released.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "args/host_records.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/handoff/param_handoff.h"
#include "flash/lines/line_log.h"
#include "support/host_boundary.h"

using namespace torvane;

namespace {

// Whether another thread finds the module lock free.
bool module_lock_free() {
  return std::async(std::launch::async, [] {
           if (!tGlobalLock().try_lock()) return false;
           tGlobalLock().unlock();
           return true;
         }).get();
}

// Notes, at each take of the host's lock, whether the module lock was free.
struct HostLockProbe {
  std::vector<bool> free;
  HostLockProbe() {
    support::set_host_lock([this](const std::function<void()>& f) {
      free.push_back(module_lock_free());
      f();
    });
  }
  ~HostLockProbe() { support::set_host_lock(nullptr); }
};

}  // namespace

TEST(ModuleLock, GlobalDownloadInfoTakesTheHostsLockOutsideIt) {
  auto args = std::make_shared<Args>();
  args->lineconfig.linenum = 1;
  InstallSet(args, std::make_shared<const ImageLists>());
  auto rec = std::make_shared<args::DldInfoClass>();
  support::MapHostArgs cmdargs({{"tdldinfo", support::record_value(rec)}});
  DoMainCall call{cmdargs, TopThreadMsg(TopModName, "0")};
  HostLockProbe probe;
  DoGetGlbDld(call);
  ASSERT_FALSE(probe.free.empty());
  EXPECT_EQ(probe.free, std::vector<bool>(probe.free.size(), true));
}
