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

namespace {

// The host's tQueryAgDld when it is an object other than the system's record.
std::shared_ptr<support::HostArgs> own_query_record(const support::HostArgs& cmdargs) {
  if (!cmdargs.has("tQueryAgDld")) return nullptr;
  const Value rec = cmdargs.get("tQueryAgDld");
  if (!rec.is_object() || !rec.as_object() || support::record_of<args::QueryAgDldClass>(rec)) return nullptr;
  return rec.as_object()->as_args();
}

}  // namespace

// The system's record reaches args through the request fields and is
// answered from the command's own copy. An object of the host's own type gets
// the answer set as its attribute AgDownloadStatusVar (in the call's bag of
// it, which the boundary answers once the word ended).
WordAnswer DoQueryAgDld(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd query_agdld";
  w.prefix = "query_agdld";
  // The record is tested on the host's request itself.
  w.precheck = [&call](DoMainCall&) {
    return RequireRecord(call, "query_agdld", "tQueryAgDld", "query_agdld failed, ret=0x%08x");
  };
  w.on_except = [](DoMainCall& c, const std::exception& e) { return ClauseValueFatal(c, "query_agdld", e); };
  auto own = own_query_record(call.request);
  if (!own) {
    w.op = [](FlashLineOne& line, Args& args) {
      return line.Run(&LineConnector::DoQueryAgDld, args, args.tQueryAgDld);
    };
    return RunLineWord(call, w);
  }
  w.op = [own](FlashLineOne& line, Args& args) {
    auto answer = std::make_shared<args::QueryAgDldClass>();
    const int64_t ret = line.Run(&LineConnector::DoQueryAgDld, args, answer);
    own->set("AgDownloadStatusVar", Value(answer->AgDownloadStatusVar));
    return ret;
  };
  // The request with its tQueryAgDld read as none (the word sets nothing).
  WordRequest view = call.request;
  view.own_none("tQueryAgDld");
  DoMainCall inner{view, call.tTopThreadMsg};
  return RunLineWord(inner, w);
}

// A refused answer into the query record ends the word as an exception of
// its query does.
std::optional<int64_t> QueryAgDldRefused(const RefusedReply& refused) {
  if (refused.name != "tQueryAgDld") return std::nullopt;
  DoMainCall call = RefusalCall(refused);
  return ClauseValueFatal(call, "query_agdld", refused.error);
}

}  // namespace torvane
