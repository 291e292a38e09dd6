#include "flash/dispatch/wrap_call.h"

#include "flash/dispatch/dispatch_words.h"
#include "flash/dispatch/dispatch.h"

#include "common/tessary.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "flash/lines/line_log.h"
#include "flash/productline/line_one.h"
#include "flash/productline/product_line.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

// The line operation of a word.
using Handler = int64_t (*)(FlashOperation&, Args&);

struct Word {
  const char* word;
  const char* label;
  Handler handler;
  bool logs_success;
};

const std::vector<Word>& words() {
  static const std::vector<Word> table = {
      {"FetchChipId", "FetchChipID", LineOp<&AgentCommands::FetchChipID>, true},
      {"FetchFbDevVer", "FetchFbDevVer", LineOp<&AgentCommands::FetchFbDevVer>, true},
      {"PreErsBurnSecCtl", "PreErsBurnSecCtl", LineOp<&SecureGate::PreErsBurnSecCtl>, true},
      {"DiverseProc", "DiverseProc", LineOp<&SecureGate::WrapCallDiverseProcMgr>, true},
      {"TryChkChocFlxChipId", "TryChkChocFlxChipId", LineOp<&Burner::WCLTryChkChocFlxChipId>, false},
      {"FuseRawBitsRead", "FuseRawBitsRead", LineOp<&AgentCommands::WCLFuseRawBitsRead>, false},
      {"FuseRawBitsBurn", "FuseRawBitsBurn", LineOp<&AgentCommands::WCLFuseRawBitsBurn>, false},
  };
  return table;
}

// Steps 12 and 13: the word's line method, a raised failure turned into
// LineExceptError.
int64_t run_handler(const Word& w, FlashLineOne& line, Args& args, const TopThreadMsg& msg) {
  int64_t ret = 0;
  try {
    ret = w.handler(line, args);
    if (ret != 0)
      msg.logError(fmt("%s failed, ret=0x%08x", w.label, ret));
    else if (w.logs_success)
      msg.log(fmt("%s success", w.label));
  } catch (const std::exception& e) {
    ret = tessary::LineExceptError;
    msg.logError(fmt("%s except, ret=0x%08x", w.label, ret));
    PrintExcept(e);
  }
  return ret;
}

int64_t run_word(const Word& w, const quillet::ConvertedFields& cmdargs, const std::shared_ptr<args::WrapCallCtxClass>& ctx,
                 const support::Value& lineid, const TopThreadMsg& msg) {
  const CommandSet set = TakeSetForCommand();
  if (std::optional<int64_t> r = RefuseAfterFailedLoad(set, msg, w.label)) return *r;
  auto args = CopyOfSetArgs(set);
  args->tWrapCallCtx = ctx;
  quillet::TakenFields fields;
  fields.take(cmdargs, CmdArgsFields());
  fields.apply(*args);
  const auto fail = [&](int64_t code) {
    msg.logError(fmt("%s failed, ret=0x%08x", w.label, code));
    return code;
  };
  // A negative number is no line either (it would index the line list).
  const std::optional<int64_t> n = ConfiguredLineNumber(lineid, args->lineconfig.linenum.value_or(0));
  if (!n) return fail(tessary::LineNoNumError);
  auto pl = ProductLine::Instance();
  LinePtr line = pl->GetLineById(*n);
  if (!line) return fail(tessary::LineNotExistError);
  if (pl->TryLockLine(line) != 0) return fail(tessary::LineBusyError);
  int64_t ret;
  {
    CommandSetScope scope(*line, set, LineRuntime::ForLine(*n));
    ret = run_handler(w, *line, *args, msg);
  }
  pl->UnLockLine(line);
  return ret;
}

// The word the request's wrap-call record names (CmdStr), from the
// system's record or from any object by its attribute; none without one.
std::optional<support::Value> word_named(const support::Value& held) {
  if (auto ctx = support::record_of<args::WrapCallCtxClass>(held)) return support::Value(ctx->CmdStr);
  auto bag = held.is_object() && held.as_object() ? held.as_object()->as_args() : nullptr;
  if (!bag || !bag->has("CmdStr")) return std::nullopt;
  return bag->get("CmdStr");
}

const Word* find_word(const support::Value& cmd) {
  for (const Word& w : words())
    if (cmd.is_text() && cmd.as_text() == w.word) return &w;
  return nullptr;
}

// The host's own request record, read by the attributes the words use into
// a record of the system's type for the call; `dvs` keeps the host's diverse
// context (its own object) for the call.
std::shared_ptr<args::WrapCallCtxClass> ctx_from_host(const support::HostArgs& bag, const support::Value& cmd,
                                                      support::Value& dvs) {
  auto ctx = std::make_shared<args::WrapCallCtxClass>();
  ctx->CmdStr = cmd.as_text();
  if (bag.has("CallParaBytes")) ctx->CallParaBytes = support::opt_bytes(bag.get("CallParaBytes")).value_or(support::Bytes());
  if (bag.has("tWrapClDvsCtx")) {
    dvs = bag.get("tWrapClDvsCtx");
    ctx->tWrapClDvsCtx = support::record_of<args::WrapCallDiverseCtxBase>(dvs);
  }
  return ctx;
}

// What the call changed, answered into the host's object by its attributes:
// the response, and the steps the call recorded after those the object lists.
void answer_host_ctx(support::HostArgs& bag, const support::Bytes& rsp_before, const args::WrapCallCtxClass& own) {
  if (own.CallRspBytes != rsp_before) bag.set("CallRspBytes", support::Value(own.CallRspBytes));
  if (!own.CallStepInfoRecList || own.CallStepInfoRecList->empty()) return;
  support::ValueList steps;
  for (const std::string& step : *own.CallStepInfoRecList) steps.emplace_back(step);
  bag.append_items("CallStepInfoRecList", steps);
}

}  // namespace

int64_t WrapCallMain(WordRequest& cmdargs) {
  ProductLine::CommandScope running(*ProductLine::Instance());
  DefaultLineId(cmdargs);
  const support::Value lineid = cmdargs.get("lineid");
  TopThreadMsg msg(torvane::ModName, support::host_str(lineid));
  if (!cmdargs.has("tWrapCallCtx")) {
    msg.logError(fmt("WrapCall failed, tWrapCallCtx invalid, sret=0x%08x", tessary::ParameterError));
    return tessary::ParameterError;
  }
  // The system's record, or any object by its attributes.
  const support::Value held = cmdargs.get("tWrapCallCtx");
  const std::optional<support::Value> cmd = word_named(held);
  if (!cmd) {
    msg.logError(fmt("WrapCall failed, tWrapCallCtx.CmdStr invalid, ret=0x%08x", tessary::ParameterError));
    return tessary::ParameterError;
  }
  msg.log(fmt("WrapCallMain CmdStr %s", support::host_str(*cmd)));
  const Word* w = find_word(*cmd);
  if (!w) return 0;
  // The system's record: the word works on its own copy of it.
  if (auto ctx = support::record_of<args::WrapCallCtxClass>(held)) return run_word(*w, cmdargs, ctx, lineid, msg);
  // The host's own object: read by its fields, answered into its
  // attributes (the response, the step texts after those it lists).
  auto bag = held.as_object()->as_args();
  support::Value dvs;
  auto own = ctx_from_host(*bag, *cmd, dvs);
  const support::Bytes rsp_before = own->CallRspBytes;
  const int64_t ret = run_word(*w, cmdargs, own, lineid, msg);
  answer_host_ctx(*bag, rsp_before, *own);
  return ret;
}

std::optional<int64_t> WrapCallRefused(const RefusedReply& refused) {
  if (refused.name != "tWrapCallCtx") return std::nullopt;
  const support::Value lineid = refused.request.get("lineid");
  const std::optional<support::Value> cmd = word_named(refused.request.get("tWrapCallCtx"));
  const Word* w = cmd ? find_word(*cmd) : nullptr;
  if (!w) return std::nullopt;
  const TopThreadMsg msg(torvane::ModName, support::host_str(lineid));
  msg.logError(fmt("%s except, ret=0x%08x", w->label, tessary::LineExceptError));
  PrintExcept(refused.error);
  return tessary::LineExceptError;
}

}  // namespace torvane
