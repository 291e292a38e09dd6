// do_main: the prologue and the routing of the command words.
#include "flash/dispatch/dispatch.h"

#include "common/tessary.h"
#include "config/args_fields.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/dispatch/wrap_call.h"
#include "flash/productline/product_line.h"
#include "support/pytext.h"

namespace torvane {

using support::Value;

namespace {

// A word in no row: refused, so that a misspelt word never reads as done.
Value UnknownWord(DoMainCall& call, const Value& cmd) {
  const std::string word = cmd.is_text() ? support::py::repr_str(cmd.as_text()) : support::host_str(cmd);
  call.tTopThreadMsg.logError(
      support::py::fmt("do_main: unknown cmd %s, ret=0x%08x", word, tessary::ParameterError));
  return Value(tessary::ParameterError);
}

}  // namespace

void DefaultLineId(support::HostArgs& cmdargs) {
  if (!cmdargs.has("lineid")) cmdargs.set("lineid", Value(WrapCallNoLineId));
}

std::optional<int64_t> RefusedAnswer(const Value& cmd, const RefusedReply& refused) {
  const WordRow* row = cmd.is_text() ? FindWord(cmd.as_text()) : nullptr;
  return row && row->refused ? row->refused(refused) : std::nullopt;
}

DoMainCall RefusalCall(const RefusedReply& refused) {
  return {refused.cmdargs, TopThreadMsg(TopModName, support::host_str(refused.cmdargs.get("lineid")))};
}

Value DoMain(const Value& cmd, support::HostArgs& cmdargs) {
  // Prologue: the lineid default, the call's log object.
  DefaultLineId(cmdargs);
  const WordRow* row = cmd.is_text() ? FindWord(cmd.as_text()) : nullptr;
  DoMainCall call{cmdargs, TopThreadMsg(TopModName, support::host_str(cmdargs.get("lineid"))),
                  row ? row->reads : std::span<const RequestField>{}};
  if (!row) return UnknownWord(call, cmd);
  // The product line is not initialised again while a word runs.
  ProductLine::CommandScope running(*ProductLine::Instance());
  const quillet::RefusingFor refusals(cmd.as_text());
  return row->fn ? row->fn(call) : RunLineWord(call, row->line);
}

}  // namespace torvane
