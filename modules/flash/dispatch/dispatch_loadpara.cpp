// do_main: loadpara, the configuration load installed in the product line
// and the answers, made from what was installed, into the host's request.
#include <memory>
#include <mutex>
#include <optional>

#include "common/tessary.h"
#include "flash/dispatch/dispatch.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/dispatch/word_lock.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "flash/connect/port_filter.h"
#include "flash/productline/product_line.h"
#include "flash/productline/product_loads.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

// What the load hands back, in this order: members of the loaded record,
// the port filters, a copy of its transfer record when it has one.
void write_back(const std::shared_ptr<const Args>& loaded, WordRequest& cmdargs) {
  cmdargs.answer(MemberReply{loaded, {"lineconfig", "detect", "pkg_inicfg_regened_intv"}});
  FilterPara filter;
  filter.flags = GetComFilterFlags(*loaded);
  filter.explicit_list = GetComFilterExpltList(*loaded);
  cmdargs.answer("filter_para", std::make_shared<FilterPara>(std::move(filter)));
  if (std::optional<MemberReply> trans = LoadParaTransPara(*loaded)) cmdargs.answer(std::move(*trans));
}

}  // namespace

WordAnswer DoLoadPara(DoMainCall& call) {
  auto ch = ModLog();
  WordRequest& cmdargs = call.request;
  ch->log("do_main: cmd loadpara");
  Args request;
  // The switch is on for a value equal to 1 (1, True, 1.0); absent or any
  // other value is no asynchronous load.
  request.mului_async_load_en = 0;
  if (cmdargs.equals("mului_async_load_en", 1)) {
    ch->log("Async para load enable");
    request.mului_async_load_en = 1;
  }
  GetCopyFromLdCallArgs(request, cmdargs.taken_if(quillet::FindArgsField("tLdCallPara")));
  ProductLine& lines = *ProductLine::Instance();
  LoadOutcome out;
  // One hold: the load and its install.
  const int64_t ret = OnWordLock(tGlobalLock(), request, [&]() -> int64_t {
    out = LoadAndInstallHeld(lines, request);
    return out.code;
  });
  if (ret != 0) return ret;
  // The answers: the word's reply to its request, in this order.
  write_back(out.record, cmdargs);
  return ret;
}

// The transfer record the host's request does not take fails the load.
std::optional<int64_t> LoadParaRefused(const RefusedReply& refused) {
  if (refused.name != "tTransPara") return std::nullopt;
  ModLog()->logError("loadpara error->GetCopyToLoadParaCmdArgs except");
  return tessary::ParameterError;
}

}  // namespace torvane
