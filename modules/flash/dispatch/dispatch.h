#pragma once
// The command entry of the top module: one host request, routed by its word.
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/args_fields.h"
#include "flash/handoff/param_handoff.h"
#include "support/host_args.h"
#include "support/value.h"

namespace torvane {

// The port filters loadpara hands back as `filter_para`: the filter bits and
// the explicitly listed ports (the host sees a pair).
struct FilterPara {
  int64_t flags = 0;
  std::vector<std::string> explicit_list;
};

// A word's request as the boundary read it, in one hold, by the names of the
// word's row: each name's value (none where the host's object has no such
// attribute, refused with the object's type name as the host refuses it)
// or the exception the object's getter raised, raised again where
// the word asks for it; a member of Args also as its member's value,
// converted in that hold. The word reads nothing else: a name outside the
// row is a fault of the row (logic_error). What the word sets is its reply,
// kept in the order set and read back by the word; the boundary applies it
// once the word ended.
class WordRequest : public support::HostArgs, public quillet::ConvertedFields {
 public:
  struct Field {
    std::string name;
    std::optional<support::Value> value;
    std::exception_ptr raised;
    std::optional<quillet::TakenValue> converted = std::nullopt;
  };
  using Reply = std::vector<std::pair<std::string, support::Value>>;
  WordRequest(std::string type_name, std::vector<Field> fields)
      : type_name_(std::move(type_name)), fields_(std::move(fields)) {}
  support::Value get(const std::string& name) const override;
  bool has(const std::string& name) const override;
  void set(const std::string& name, const support::Value& value) override;
  quillet::TakenValue taken(const quillet::ArgsField& member) const override;
  // A present record field read as None, the call's own (its private
  // record in the place of the host's); no reply.
  void own_none(const std::string& name);
  // Whether the field is present and equals `n` as the host compares
  // numbers (1, True and 1.0 equal 1).
  bool equals(const std::string& name, int64_t n) const;
  // The field as a text: AttributeError when it is missing, TypeError for
  // a value of another kind.
  std::string text(const std::string& name) const;
  // The field as its member's value, none when the request has none.
  std::optional<quillet::TakenValue> taken_if(const quillet::ArgsField& member) const;
  // The word's answers: a number, a record of the system's (the host sees
  // its class).
  void answer(const std::string& name, int64_t value) { set(name, support::Value(value)); }
  template <class T>
  void answer(const std::string& name, std::shared_ptr<T> record) {
    set(name, support::record_value(std::move(record)));
  }
  // Members of a record answered by their names, in order, after the
  // values set (the boundary converts them for the host).
  void answer(MemberReply members) { member_answers_.push_back(std::move(members)); }
  const Reply& reply() const { return reply_; }
  const std::vector<MemberReply>& member_answers() const { return member_answers_; }

 private:
  const Field& field(const std::string& name) const;
  std::string type_name_;
  std::vector<Field> fields_;
  Reply reply_;
  std::vector<MemberReply> member_answers_;
};

// The command word as the host gave it: its text, or none for a value that
// is no text (it matches no word), named in the error line as `shown`.
struct CommandWord {
  std::optional<std::string> text;
  std::string shown;
};
// A word's answer: its result code, or none (genkey: the host sees None).
using WordAnswer = std::optional<int64_t>;

// Runs the word `cmd` on its request. A word that matches no row (or is no
// text) answers ParameterError with an error line naming it. Exceptions the
// word does not handle reach the caller.
WordAnswer DoMain(const CommandWord& cmd, WordRequest& request);

// Whether `cmd` matches a row: a word that matches none does no work the
// host's interruption could stop (its refusal is one log line).
bool NamesWord(const CommandWord& cmd);

// The prologue's default: a request without lineid is given
// WrapCallNoLineId (the host sees it), before the word runs.
void DefaultLineId(support::HostArgs& cmdargs);

// An answer the host's object refused once the word ended: the request as
// the word read it, the field whose answer it was, the host's exception.
struct RefusedReply {
  WordRequest& request;
  std::string_view name;
  const std::exception& error;
};

// What the word `cmd` answers for that refusal (logged as the word's own
// clause logs it), or none: the refusal reaches the host.
std::optional<int64_t> RefusedAnswer(const CommandWord& cmd, const RefusedReply& refused);

// The names a request of the word `cmd` is read by (lineid and the word's
// request fields), so that the entry reads them in one hold; a word in no
// row reads lineid alone.
std::span<const std::string_view> WordRequestNames(std::string_view cmd);

}  // namespace torvane
