#pragma once
// The command entry of the top module: one host request, routed by its word.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "config/args_fields.h"
#include "flash/handoff/param_handoff.h"

namespace torvane {

// The port filters loadpara hands back as `filter_para`: the filter bits and
// the explicitly listed ports (the host sees a pair).
struct FilterPara {
  int64_t flags = 0;
  std::vector<std::string> explicit_list;
};

// The command word as the host gave it: its text, or none for a value that
// is no text (it matches no word), named in the error line as `shown`.
struct CommandWord {
  std::optional<std::string> text;
  std::string shown;
};

// A record of the system a request field holds or a word answers (the host
// sees its class): the record and its type.
struct HeldRecord {
  std::shared_ptr<void> record;
  const std::type_info* type = nullptr;
  template <class T>
  static HeldRecord Of(std::shared_ptr<T> rec) {
    return {std::move(rec), &typeid(T)};
  }
  template <class T>
  std::shared_ptr<T> as() const {
    return type && *type == typeid(T) ? std::static_pointer_cast<T>(record) : nullptr;
  }
};

// The host's own object in the place of a record of the system, as the
// boundary read it for the call: the record it was read into and, for a
// wrap call's record, the word it names (its CmdStr; none without one), and
// what reading the object into the record raised (an attribute of the wrong
// type), raised where the word takes the record. The boundary answers the
// record into the object where the word says so.
struct HostsOwn {
  HeldRecord record;
  std::optional<CommandWord> named;
  std::exception_ptr unread = nullptr;
  template <class T>
  std::shared_ptr<T> take() const {
    if (unread) std::rethrow_exception(unread);
    return record.as<T>();
  }
};

// The line number set on a request that carries none (at the boundary,
// before the word runs: the host sees it).
inline constexpr int64_t WrapCallNoLineId = 4294967295LL;

// A word's request as the boundary read it, in one hold, by the names of the
// word's row: each name's readings (absent where the host's object has no
// such attribute, refused with the object's type name as the host refuses
// it) or the exception the object's getter raised, raised again where the
// word asks for it; a member of Args also as its member's value, converted
// in that hold. The word reads nothing else: a name outside the row is a
// fault of the row (logic_error). What the word answers is its reply, in the
// order answered; the boundary applies it once the word ended.
class WordRequest : public quillet::ConvertedFields {
 public:
  struct Field {
    std::string name;
    bool present = false;  // the host's object has the attribute
    std::exception_ptr raised = nullptr;
    std::string type_name = {};  // the host's type of the value
    bool none = false;
    std::optional<std::string> text = std::nullopt;
    // A number equal to an integer (1, True and 1.0 equal 1).
    std::optional<int64_t> number = std::nullopt;
    HeldRecord record = {};
    std::optional<HostsOwn> hosts_own = std::nullopt;
    std::optional<quillet::TakenValue> converted = std::nullopt;
  };
  // Answered into the host's own object, from the record the boundary read
  // it into (the field's name is the row's).
  struct AnswerOwn {};
  struct ReplyRow {
    std::string name;  // empty for members answered by their own names
    std::variant<HeldRecord, MemberReply, AnswerOwn> answer;
  };
  using Reply = std::vector<ReplyRow>;
  WordRequest(std::string type_name, std::vector<Field> fields, LineNumber lineid)
      : type_name_(std::move(type_name)), fields_(std::move(fields)), lineid_(std::move(lineid)) {}
  bool has(const std::string& name) const override { return field(name).present; }
  quillet::TakenValue taken(const quillet::ArgsField& member) const override;
  // The request's line number as the boundary read it (AttributeError
  // without one) and its text, for the log lines.
  const LineNumber& lineid() const;
  const std::string& lineid_text() const;
  // Whether the field is present and None.
  bool is_none(const std::string& name) const;
  // A present record field read as None, the call's own (its private
  // record in the place of the host's); no reply.
  void own_none(const std::string& name);
  // Whether the field is present and equals `n` as the host compares
  // numbers (1, True and 1.0 equal 1).
  bool equals(const std::string& name, int64_t n) const;
  // The field as a text: AttributeError when it is missing, TypeError for
  // a value of another kind.
  std::string text(const std::string& name) const;
  // The field when it is present and a text, else none.
  std::optional<std::string> text_if(const std::string& name) const;
  // The field as its member's value, none when the request has none.
  std::optional<quillet::TakenValue> taken_if(const quillet::ArgsField& member) const;
  // The system's record of type T the field holds, else null.
  template <class T>
  std::shared_ptr<T> record(const std::string& name) const {
    return field(name).record.as<T>();
  }
  // The host's own object the field holds in a record's place, else null.
  const HostsOwn* hosts_own(const std::string& name) const;
  // The word's answers: a record of the system (the host sees its class),
  // members of a record by their names (converted by the boundary), the
  // record read for the host's own object in `name`. A name answered again
  // keeps its place with the last answer.
  template <class T>
  void answer(const std::string& name, std::shared_ptr<T> record) {
    reply(name, HeldRecord::Of(std::move(record)));
  }
  void answer(MemberReply members) { reply_.push_back({{}, std::move(members)}); }
  void answer_own(const std::string& name) { reply(name, AnswerOwn{}); }
  const Reply& reply() const { return reply_; }

 private:
  const Field& field(const std::string& name) const;
  void reply(const std::string& name, decltype(ReplyRow::answer) answer);
  std::string type_name_;
  std::vector<Field> fields_;
  LineNumber lineid_;
  Reply reply_;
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
// Whether the word compares the request's line number with the set's line
// count (the line words, query_agdld's and the wrap call's).
bool ComparesLineNumber(std::string_view cmd);

}  // namespace torvane
