// do_main: detection and boot control (detect, query_agdld, rst2dldboot).
#include "common/tessary.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/handoff/module_helpers.h"
#include "flash/productline/line_one.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::Value;
using support::py::fmt;

namespace {

// detect: both named errors as critical entries; the rest without a trace.
int64_t DetectExcept(DoMainCall& call, const std::exception& e) {
  const int64_t ret = tessary::LineExceptError;
  if (dynamic_cast<const support::ValueError*>(&e))
    ModLog()->logCritical(fmt("\n A value error occurred: %s", e.what()));
  else if (dynamic_cast<const support::FatalError*>(&e))
    ModLog()->logCritical(fmt("\n A fatal error occurred: %s", e.what()));
  else
    call.tTopThreadMsg.logError(ExceptText("detect", ret));
  return ret;
}

// The record test: ParameterError, before the line number is looked at.
std::optional<int64_t> RequireRecord(DoMainCall& call, const char* name, const char* missing_text) {
  if (call.cmdargs.has(name)) return std::nullopt;
  call.tTopThreadMsg.logError(fmt(missing_text, tessary::ParameterError));
  return tessary::ParameterError;
}

}  // namespace

// The record itself reaches args through GetCopyFromCmdArgs: the host's own
// object, never a copy.
Value DoQueryAgDld(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd query_agdld";
  w.prefix = "query_agdld";
  w.precheck = [](DoMainCall& c, Args&) { return RequireRecord(c, "tQueryAgDld", "query_agdld failed, ret=0x%08x"); };
  w.op = [](FlashLineOne& line, Args& args) { return line.DoQueryAgDld(args, args.tQueryAgDld); };
  w.on_except = [](DoMainCall& c, const std::exception& e) { return ClauseValueFatal(c, "query_agdld", e); };
  return RunLineWord(call, w);
}

Value DoRst2DldBoot(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd rst2dldboot";
  w.prefix = "rst2dldboot";
  w.precheck = [](DoMainCall& c, Args&) {
    return RequireRecord(c, "tRst2DldInfo", "rst2dldboot failed, tRst2DldInfo not exist, ret=0x%08x");
  };
  w.op = [](FlashLineOne& line, Args& args) { return line.DoRst2DldBootProc(args); };
  w.on_except = [](DoMainCall& c, const std::exception& e) { return ClauseValueFatal(c, "rst2dldboot", e); };
  return RunLineWord(call, w);
}

Value DoDetect(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd detect";
  w.prefix = "detect";
  w.op = [](FlashLineOne& line, Args& args) { return line.IdleSyncDetect(args); };
  w.on_except = DetectExcept;
  return RunLineWord(call, w);
}

}  // namespace torvane
