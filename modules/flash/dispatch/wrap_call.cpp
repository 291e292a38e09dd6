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

int64_t run_word(const Word& w, const WordRequest& cmdargs, const std::shared_ptr<args::WrapCallCtxClass>& ctx,
                 const TopThreadMsg& msg) {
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
  const std::optional<int64_t> n = ConfiguredLineNumber(cmdargs.lineid(), args->lineconfig.linenum.value_or(0));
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
// system's record or from the host's own object; none without one.
std::optional<CommandWord> word_named(const WordRequest& cmdargs) {
  if (auto ctx = cmdargs.record<args::WrapCallCtxClass>("tWrapCallCtx")) return CommandWord{ctx->CmdStr, ctx->CmdStr};
  const HostsOwn* own = cmdargs.hosts_own("tWrapCallCtx");
  return own ? own->named : std::nullopt;
}

const Word* find_word(const CommandWord& cmd) {
  for (const Word& w : words())
    if (cmd.text == w.word) return &w;
  return nullptr;
}

// A CmdStr in no row (words are compared exactly, a row's label is none):
// refused, so that a misspelt word never reads as done. A word that differs
// from a row's only in case is named beside it.
int64_t unknown_word(const CommandWord& cmd, const TopThreadMsg& msg) {
  std::string word = cmd.shown;
  if (cmd.text) {
    word = support::py::repr_str(*cmd.text);
    for (const Word& w : words())
      if (support::py::lower(*cmd.text) == support::py::lower(w.word)) word += fmt(" (the word is '%s')", w.word);
  }
  msg.logError(fmt("WrapCall failed, unknown CmdStr %s, ret=0x%08x", word, tessary::ParameterError));
  return tessary::ParameterError;
}

}  // namespace

int64_t WrapCallMain(WordRequest& cmdargs) {
  ProductLine::CommandScope running(*ProductLine::Instance());
  TopThreadMsg msg(torvane::ModName, cmdargs.lineid_text());
  if (!cmdargs.has("tWrapCallCtx")) {
    msg.logError(fmt("WrapCall failed, tWrapCallCtx invalid, sret=0x%08x", tessary::ParameterError));
    return tessary::ParameterError;
  }
  // The system's record, or the host's own object by its attributes.
  const std::optional<CommandWord> cmd = word_named(cmdargs);
  if (!cmd) {
    msg.logError(fmt("WrapCall failed, tWrapCallCtx.CmdStr invalid, ret=0x%08x", tessary::ParameterError));
    return tessary::ParameterError;
  }
  msg.log(fmt("WrapCallMain CmdStr %s", cmd->shown));
  const Word* w = find_word(*cmd);
  if (!w) return unknown_word(*cmd, msg);
  // The system's record: the word works on its own copy of it.
  if (auto ctx = cmdargs.record<args::WrapCallCtxClass>("tWrapCallCtx")) return run_word(*w, cmdargs, ctx, msg);
  // The host's own object: the record the boundary read it into, answered
  // into its attributes (the response, the step texts after those it lists).
  auto own = cmdargs.hosts_own("tWrapCallCtx")->take<args::WrapCallCtxClass>();
  const int64_t ret = run_word(*w, cmdargs, own, msg);
  cmdargs.answer_own("tWrapCallCtx");
  return ret;
}

std::optional<int64_t> WrapCallRefused(const RefusedReply& refused) {
  if (refused.name != "tWrapCallCtx") return std::nullopt;
  const std::optional<CommandWord> cmd = word_named(refused.request);
  const Word* w = cmd ? find_word(*cmd) : nullptr;
  if (!w) return std::nullopt;
  const TopThreadMsg msg(torvane::ModName, refused.request.lineid_text());
  msg.logError(fmt("%s except, ret=0x%08x", w->label, tessary::LineExceptError));
  PrintExcept(refused.error);
  return tessary::LineExceptError;
}

}  // namespace torvane
