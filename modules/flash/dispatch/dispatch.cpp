// do_main: the prologue and the routing of the command words.
#include "flash/dispatch/dispatch.h"

#include <algorithm>
#include <stdexcept>

#include "common/tessary.h"
#include "config/args_fields.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/dispatch/wrap_call.h"
#include "flash/productline/product_line.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::Value;

namespace {

// A word in no row: refused, so that a misspelt word never reads as done.
WordAnswer UnknownWord(DoMainCall& call, const CommandWord& cmd) {
  const std::string word = cmd.text ? support::py::repr_str(*cmd.text) : cmd.shown;
  call.tTopThreadMsg.logError(
      support::py::fmt("do_main: unknown cmd %s, ret=0x%08x", word, tessary::ParameterError));
  return tessary::ParameterError;
}

}  // namespace

const WordRequest::Field& WordRequest::field(const std::string& name) const {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.name == name; });
  if (it == fields_.end()) throw std::logic_error("the word's request reads no field '" + name + "'");
  if (it->raised) std::rethrow_exception(it->raised);
  return *it;
}

Value WordRequest::get(const std::string& name) const {
  const Field& f = field(name);
  if (!f.value) throw support::AttributeError("'" + type_name_ + "' object has no attribute '" + name + "'");
  return *f.value;
}

bool WordRequest::has(const std::string& name) const { return field(name).value.has_value(); }

quillet::TakenValue WordRequest::taken(const quillet::ArgsField& member) const {
  const Field& f = field(member.name);
  if (f.converted) return *f.converted;
  get(member.name);  // a missing field is the host's AttributeError
  throw std::logic_error("the word reads back the field '" + f.name + "' it set");
}

void WordRequest::set(const std::string& name, const Value& value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.name == name; });
  if (it == fields_.end()) it = fields_.insert(fields_.end(), Field{name, std::nullopt, nullptr});
  it->value = value;
  it->raised = nullptr;
  it->converted.reset();
  auto r = std::find_if(reply_.begin(), reply_.end(), [&](const auto& kept) { return kept.first == name; });
  if (r == reply_.end()) reply_.emplace_back(name, value);
  else r->second = value;
}

void WordRequest::own_none(const std::string& name) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.name == name; });
  if (it == fields_.end() || !it->value) return;
  it->value = Value();
  it->converted = quillet::TakenValue::Default(quillet::FindArgsField(name));
}

bool WordRequest::equals(const std::string& name, int64_t n) const {
  return has(name) && support::host_number(get(name)) == n;
}

std::string WordRequest::text(const std::string& name) const { return get(name).as_text(); }

std::optional<quillet::TakenValue> WordRequest::taken_if(const quillet::ArgsField& member) const {
  if (!has(member.name)) return std::nullopt;
  return taken(member);
}

bool NamesWord(const CommandWord& cmd) { return cmd.text && FindWord(*cmd.text); }

void DefaultLineId(support::HostArgs& cmdargs) {
  if (!cmdargs.has("lineid")) cmdargs.set("lineid", Value(WrapCallNoLineId));
}

std::optional<int64_t> RefusedAnswer(const CommandWord& cmd, const RefusedReply& refused) {
  const WordRow* row = cmd.text ? FindWord(*cmd.text) : nullptr;
  return row && row->refused ? row->refused(refused) : std::nullopt;
}

DoMainCall RefusalCall(const RefusedReply& refused) {
  return {refused.request, TopThreadMsg(TopModName, support::host_str(refused.request.get("lineid")))};
}

WordAnswer DoMain(const CommandWord& cmd, WordRequest& request) {
  // Prologue: the lineid default, the call's log object.
  DefaultLineId(request);
  const WordRow* row = cmd.text ? FindWord(*cmd.text) : nullptr;
  DoMainCall call{request, TopThreadMsg(TopModName, support::host_str(request.get("lineid"))),
                  row ? row->reads : std::span<const RequestField>{}};
  if (!row) return UnknownWord(call, cmd);
  // The product line is not initialised again while a word runs.
  ProductLine::CommandScope running(*ProductLine::Instance());
  const quillet::RefusingFor refusals(*cmd.text);
  return row->fn ? row->fn(call) : RunLineWord(call, row->line);
}

}  // namespace torvane
