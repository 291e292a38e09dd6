#pragma once
// Every member of Args by its host name: the one table the roads from a
// request into a record share (the host's values are converted into its
// members at the boundary); and the fields a command takes from a request,
// taken as converted values and assigned later.
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args/args.h"
#include "support/errors.h"
#include "config/record_names.h"

namespace quillet {

// A host value refused by a conversion; ArgsField::refuse raises it as the
// host's TypeError naming the field (and the operation of a RefusingFor).
struct FieldRefused : support::TypeError {
  using support::TypeError::TypeError;
};

// One member of Args by its host name: a new value of its type, the member
// of a record, and a value of its type assigned into the member of a record.
// The rows come from the member lists.
struct ArgsField {
  const char* name;
  const char* type;  // the member's type as declared
  // False for a member the host may only read.
  bool host_sets;
  void* (*member)(Args&);
  std::shared_ptr<void> (*make)();
  void (*assign)(Args&, const void* value);
  bool settable() const { return host_sets; }
  // The name of the record the member holds (the innermost class of its type).
  std::string record() const;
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

// Every member of Args, in the order of the member lists.
std::span<const ArgsField> ArgsFields();
// The member of `name`; an unknown name is a programming error (logic_error).
const ArgsField& FindArgsField(std::string_view name);
// The member of `name`, else null.
const ArgsField* ArgsFieldNamed(std::string_view name);

// A field a command or a host function reads from a request.
struct RequestField {
  const char* name;
  bool required;  // read unconditionally (AttributeError when missing); else only when present
  const char* only_with = nullptr;  // taken only when this earlier field was taken
};

// A request's value converted into its member's type, assigned into a
// record later; a refusal of the conversion (or any error of it) is kept
// and raised when the value is assigned.
class TakenValue {
 public:
  // A value of the member's type, made by its `make`.
  TakenValue(const ArgsField& f, std::shared_ptr<void> value) : field_(&f), value_(std::move(value)) {}
  // What the conversion raised.
  TakenValue(const ArgsField& f, std::exception_ptr refused) : field_(&f), refused_(std::move(refused)) {}
  // The member's value in a new record (a shared record's: none).
  static TakenValue Default(const ArgsField& f) { return TakenValue(f, f.make()); }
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
  // Reads `fields` of the request in order.
  void take(const ConvertedFields& request, std::span<const RequestField> fields);
  // Assigns every taken value into its member, in the order taken.
  void apply(Args& args) const;

 private:
  bool taken(std::string_view name) const;
  std::vector<TakenValue> values_;
};

// A record holding the named fields of a request; the rest keep their defaults.
Args ArgsFromFields(const ConvertedFields& request, std::span<const RequestField> fields);

}  // namespace quillet
