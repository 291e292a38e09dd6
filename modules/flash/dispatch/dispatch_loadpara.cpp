// do_main: loadpara, the configuration load into the product line, the
// image lists built from it and the write-backs into the host's request.
#include <memory>
#include <mutex>

#include "common/tessary.h"
#include "flash/dispatch/dispatch.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/dispatch/own_records.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "flash/connect/port_filter.h"
#include "flash/productline/product_line.h"
#include "flash/productline/product_loads.h"
#include "support/pytext.h"

namespace torvane {

using support::Value;
using support::py::fmt;

namespace {

// The host's `== 1`.
bool equals_one(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int() == 1;
  if (v.is_float()) return v.as_float() == 1.0;
  return false;
}

// Steps 9 to 12: what the load hands back.
void write_back(const Args& args, support::HostArgs& cmdargs) {
  cmdargs.set("lineconfig", support::record_value(std::make_shared<args::LineConfig>(args.lineconfig)));
  cmdargs.set("detect", Value(args.detect));
  cmdargs.set("pkg_inicfg_regened_intv", Value(args.pkg_inicfg_regened_intv));
  FilterPara filter;
  filter.flags = GetComFilterFlags(args);
  filter.explicit_list = GetComFilterExpltList(args);
  cmdargs.set("filter_para", support::record_value(std::make_shared<FilterPara>(std::move(filter))));
}

}  // namespace

Value DoLoadPara(DoMainCall& call) {
  auto ch = ModLog();
  support::HostArgs& cmdargs = call.cmdargs;
  ch->log("do_main: cmd loadpara");
  auto args = std::make_shared<Args>();
  if (cmdargs.has("mului_async_load_en") && equals_one(cmdargs.get("mului_async_load_en"))) {
    ch->log("Async para load enable");
    args->mului_async_load_en = 1;
  }
  GetCopyFromLdCallArgs(*args, cmdargs);
  ParaLoad load(args);
  ProductLine& lines = *ProductLine::Instance();
  const int64_t ret = OnOwnRecords(*args, [&]() -> int64_t {
    std::lock_guard lock(tGlobalLock());  // one hold: the load and its install
    return LoadAndInstallHeld(lines, load);
  });
  if (ret != 0) return Value(ret);
  // The answers go to the host's request with the lock released.
  write_back(*args, cmdargs);
  try {
    GetCopyToLoadParaCmdArgs(*args, cmdargs);
  } catch (const std::exception&) {
    ch->logError("loadpara error->GetCopyToLoadParaCmdArgs except");
    return Value(tessary::ParameterError);
  }
  return Value(ret);
}

}  // namespace torvane
