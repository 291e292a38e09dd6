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

namespace {

// A word in no row: refused, so that a misspelt word never reads as done.
WordAnswer UnknownWord(DoMainCall& call, const CommandWord& cmd) {
  const std::string word = cmd.text ? support::py::repr_str(*cmd.text) : cmd.shown;
  call.tTopThreadMsg.logError(
      support::py::fmt("do_main: unknown cmd %s, ret=0x%08x", word, tessary::ParameterError));
  return tessary::ParameterError;
}

}  // namespace

// The readers go through this lookup, so even has() rethrows what the host's getter raised, and
// throws for a name outside the word's row.
const WordRequest::Field& WordRequest::field(const std::string& name) const {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.name == name; });
  if (it == fields_.end()) throw std::logic_error("the word's request reads no field '" + name + "'");
  if (it->raised) std::rethrow_exception(it->raised);
  return *it;
}

namespace {

[[noreturn]] void missing(const std::string& type_name, const std::string& name) {
  throw support::AttributeError("'" + type_name + "' object has no attribute '" + name + "'");
}

}  // namespace

quillet::TakenValue WordRequest::taken(const quillet::ArgsField& member) const {
  const Field& f = field(member.name);
  // Absence is the host's error and is reported in its terms; a present field without a converted
  // value is an internal fault, hence the different exception type.
  if (!f.present) missing(type_name_, f.name);
  if (!f.converted) throw std::logic_error("the request holds the field '" + f.name + "' unconverted");
  return *f.converted;
}

const LineNumber& WordRequest::lineid() const {
  if (!has("lineid")) missing(type_name_, "lineid");
  return lineid_;
}

const std::string& WordRequest::lineid_text() const {
  lineid();
  return lineid_.text;
}

bool WordRequest::is_none(const std::string& name) const {
  const Field& f = field(name);
  return f.present && f.none;
}

void WordRequest::own_none(const std::string& name) {
  // Searches directly instead of through field(), so an unknown name or a stored getter exception
  // is ignored rather than thrown. An absent field stays absent; a present one is replaced whole,
  // which drops its record and the host's object and leaves the member's default as the converted
  // value.
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.name == name; });
  if (it == fields_.end() || !it->present) return;
  *it = Field{.name = name, .present = true, .type_name = "NoneType", .none = true,
              .converted = quillet::TakenValue::Default(quillet::FindArgsField(name))};
}

bool WordRequest::equals(const std::string& name, int64_t n) const {
  const Field& f = field(name);
  // An empty optional equals no integer, so a text or None field does not compare equal to 0.
  return f.present && f.number == n;
}

std::string WordRequest::text(const std::string& name) const {
  const Field& f = field(name);
  if (!f.present) missing(type_name_, name);
  if (!f.text) throw support::TypeError("expected str, got " + f.type_name);
  return *f.text;
}

std::optional<std::string> WordRequest::text_if(const std::string& name) const { return field(name).text; }

std::optional<quillet::TakenValue> WordRequest::taken_if(const quillet::ArgsField& member) const {
  if (!has(member.name)) return std::nullopt;
  return taken(member);
}

const HostsOwn* WordRequest::hosts_own(const std::string& name) const {
  const Field& f = field(name);
  // The pointer refers into the stored field; own_none on the same name destroys the object it
  // points to.
  return f.hosts_own ? &*f.hosts_own : nullptr;
}

void WordRequest::reply(const std::string& name, decltype(ReplyRow::answer) answer) {
  // Only named answers are looked up and overwritten in place. Member answers are appended
  // directly with an empty name, so several of them can stand side by side.
  auto r = std::find_if(reply_.begin(), reply_.end(), [&](const ReplyRow& kept) { return kept.name == name; });
  if (r == reply_.end()) reply_.push_back({name, std::move(answer)});
  else r->answer = std::move(answer);
}

bool NamesWord(const CommandWord& cmd) { return cmd.text && FindWord(*cmd.text); }

std::optional<int64_t> RefusedAnswer(const CommandWord& cmd, const RefusedReply& refused) {
  const WordRow* row = cmd.text ? FindWord(*cmd.text) : nullptr;
  // No text, no matching row and a row without a handler all give none; a handler may also decline
  // by returning none itself.
  return row && row->refused ? row->refused(refused) : std::nullopt;
}

DoMainCall RefusalCall(const RefusedReply& refused) {
  return {refused.request, TopThreadMsg(TopModName, refused.request.lineid_text())};
}

WordAnswer DoMain(const CommandWord& cmd, WordRequest& request) {
  // Prologue: the call's log object (the lineid default was set at the boundary).
  const WordRow* row = cmd.text ? FindWord(*cmd.text) : nullptr;
  DoMainCall call{request, TopThreadMsg(TopModName, request.lineid_text()),
                  row ? row->reads : std::span<const RequestField>{}};
  // Returns before the two scope objects below are made, so an unknown word does not mark the
  // product line as running. Past this point the text is present, because a row is found only
  // through it; the dereference below relies on that.
  if (!row) return UnknownWord(call, cmd);
  // The product line is not initialised again while a word runs.
  ProductLine::CommandScope running(*ProductLine::Instance());
  const quillet::RefusingFor refusals(*cmd.text);
  // Both scope objects last until the word has returned or thrown. A row without its own function
  // is a line word and goes to the shared runner with the row's line entry.
  return row->fn ? row->fn(call) : RunLineWord(call, row->line);
}

}  // namespace torvane
