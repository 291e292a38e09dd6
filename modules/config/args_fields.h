#pragma once
// Every member of Args by its host name, with the one conversion a host
// value takes into it; and the fields a command takes from a host object,
// taken as given and converted later. A new member is added to its list in
// args/; only a member whose rule is not its type's gets an override row.
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args/args.h"
#include "support/errors.h"
#include "support/host_args.h"
#include "support/value.h"
#include "config/record_names.h"

namespace quillet {

// A host value refused by a conversion; ArgsField::set raises it as the
// host's TypeError naming the field (and the operation of a RefusingFor).
struct FieldRefused : support::TypeError {
  using support::TypeError::TypeError;
};

// One member of Args by its host name, with the one conversion every road
// into a record uses (a command's request, a bound operation's host object,
// the Tessary.Args property). The rows come from the member lists: each
// member's conversion follows its type, but for the few whose rule differs.
struct ArgsField {
  // The host's value into a value of the member's type.
  using Convert = void (*)(void* member, const support::Value&, const ArgsField&);
  const char* name;
  const char* type;  // the member's type as declared
  // Null for a member the host may only read.
  Convert convert;
  // The member as a host value (the plain members and the shared records).
  support::Value (*get)(const Args&);
  // The member of a record; a new value of its type; a converted value into
  // the member of a record.
  void* (*member)(Args&);
  std::shared_ptr<void> (*make)();
  void (*assign)(Args&, const void* value);
  bool settable() const { return convert != nullptr; }
  // The name of the record the member holds (the innermost class of its type).
  std::string record() const;
  // Converts the host's value into the member; None is the absent state of
  // a member that may be absent. TypeError for a value of another kind.
  void set(Args& a, const support::Value& v) const;
  // The same into a value of the member's type made by `make`.
  void set_alone(void* value, const support::Value& v) const;
  // The host's TypeError for a value of this field refused as `why`.
  [[noreturn]] void refuse(const std::string& why) const;
};
// Names the operation in the refusals of the conversions this thread runs
// while it lives ("burn: reset: expected int, got str").
class RefusingFor {
 public:
  explicit RefusingFor(std::string op);
  ~RefusingFor();
  RefusingFor(const RefusingFor&) = delete;
  RefusingFor& operator=(const RefusingFor&) = delete;

 private:
  std::string op_;
  const std::string* outer_;
};

// The burn-agent record of the host's object `host`, read as `bag`:
// reportable where it carries both fields the report needs.
std::shared_ptr<args::BurnAgInfo> BurnAgInfoOf(const support::HostArgs& bag,
                                               std::shared_ptr<support::HostObject> host);

// Every member of Args, in the order of the member lists.
std::span<const ArgsField> ArgsFields();
// The member of `name`; an unknown name is a programming error (logic_error).
const ArgsField& FindArgsField(std::string_view name);
// The member of `name`, else null.
const ArgsField* ArgsFieldNamed(std::string_view name);

// A field a command or a host function reads from a host object.
struct RequestField {
  const char* name;
  bool required;  // read unconditionally (AttributeError when missing); else only when present
  const char* only_with = nullptr;  // taken only when this earlier field was taken
};

// A host value converted into its member's type, assigned into a record
// later; a refusal of the conversion (or any error of it) is kept and raised
// when the value is assigned.
class TakenValue {
 public:
  TakenValue(const ArgsField& f, const support::Value& v);
  void assign(Args& a) const;
  const ArgsField& field() const { return *field_; }
  // What the conversion raised, else null.
  std::exception_ptr refusal() const { return refused_; }

 private:
  const ArgsField* field_;
  std::shared_ptr<void> value_;
  std::exception_ptr refused_;
};

// A request whose fields are taken as converted values.
class ConvertedFields {
 public:
  virtual ~ConvertedFields() = default;
  // Only a missing field counts as absent.
  virtual bool has(const std::string& name) const = 0;
  // The field as its member's value; AttributeError when it is missing.
  virtual TakenValue taken(const ArgsField& member) const = 0;
};

// Values taken from a request, assigned into Args later.
class TakenFields {
 public:
  // Reads `fields` in order, each converted when taken; a request
  // converted when it was read (ConvertedFields) gives its converted fields.
  void take(const support::HostArgs& host, std::span<const RequestField> fields);
  // Assigns every taken value into its member, in the order taken.
  void apply(Args& args) const;

 private:
  bool taken(std::string_view name) const;
  void take_converted(const ConvertedFields& request, std::span<const RequestField> fields);
  std::vector<TakenValue> values_;
};

// A record holding the named fields of a host object (any object, read by
// attribute); the rest keep their defaults.
Args ArgsFromHost(const support::HostArgs& host, std::span<const RequestField> fields);
// Writes the named members of `args` back into the host object.
void ArgsToHost(const Args& args, support::HostArgs& host, std::span<const char* const> names);

}  // namespace quillet
