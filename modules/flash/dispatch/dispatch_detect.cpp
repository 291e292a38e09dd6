// do_main: query_agdld, the agent-download status of a line.
#include "common/tessary.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/handoff/module_helpers.h"
#include "flash/productline/line_one.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

// The system's record reaches args through the request fields and is
// answered from the command's own copy. The host's own object is answered
// from the record the boundary read it into (its AgDownloadStatusVar), once
// the query ran.
WordAnswer DoQueryAgDld(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd query_agdld";
  w.prefix = "query_agdld";
  // The record is tested on the host's request itself.
  w.precheck = [&call](DoMainCall&) {
    return RequireRecord(call, "query_agdld", "tQueryAgDld", "query_agdld failed, ret=0x%08x");
  };
  w.on_except = [](DoMainCall& c, const std::exception& e) { return ClauseValueFatal(c, "query_agdld", e); };
  const HostsOwn* own = call.request.has("tQueryAgDld") ? call.request.hosts_own("tQueryAgDld") : nullptr;
  auto answer = own ? own->take<args::QueryAgDldClass>() : nullptr;
  if (!answer) {
    w.op = [](FlashLineOne& line, Args& args) {
      return line.Run(&LineConnector::DoQueryAgDld, args, args.tQueryAgDld);
    };
    return RunLineWord(call, w);
  }
  bool ran = false;
  w.op = [answer, &ran](FlashLineOne& line, Args& args) {
    const int64_t ret = line.Run(&LineConnector::DoQueryAgDld, args, answer);
    ran = true;
    return ret;
  };
  // The request with its tQueryAgDld read as none.
  WordRequest view = call.request;
  view.own_none("tQueryAgDld");
  DoMainCall inner{view, call.tTopThreadMsg};
  const WordAnswer ret = RunLineWord(inner, w);
  if (ran) call.request.answer_own("tQueryAgDld");
  return ret;
}

// A refused answer into the query record ends the word as an exception of
// its query does.
std::optional<int64_t> QueryAgDldRefused(const RefusedReply& refused) {
  if (refused.name != "tQueryAgDld") return std::nullopt;
  DoMainCall call = RefusalCall(refused);
  return ClauseValueFatal(call, "query_agdld", refused.error);
}

}  // namespace torvane
