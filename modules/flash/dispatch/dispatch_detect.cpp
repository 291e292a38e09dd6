// do_main: query_agdld, the agent-download status of a line.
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

}  // namespace torvane
