#pragma once
// Every member of Args by its host name, with the one conversion a host
// value takes into it; and the fields a command takes from a host object,
// taken as given and converted later. A new member is added to its list in
// args/; only a member whose rule is not its type's gets an override row.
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
  const char* name;
  const char* type;  // the member's type as declared
  // Null for a member the host may only read.
  void (*convert)(Args&, const support::Value&, const ArgsField&);
  // The member as a host value (the plain members and the shared records).
  support::Value (*get)(const Args&);
  bool settable() const { return convert != nullptr; }
  // The name of the record the member holds (the innermost class of its type).
  std::string record() const;
  // Converts the host's value into the member; None is the absent state of
  // a member that may be absent. TypeError for a value of another kind.
  void set(Args& a, const support::Value& v) const;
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

// A field a command or a host function reads from a host object.
struct RequestField {
  const char* name;
  bool required;  // read unconditionally (AttributeError when missing); else only when present
  const char* only_with = nullptr;  // taken only when this earlier field was taken
};

// Values taken from a host object, converted into Args later.
class TakenFields {
 public:
  // Reads `fields` in order.
  void take(const support::HostArgs& host, std::span<const RequestField> fields);
  // Converts every taken value into its member, in the order taken.
  void apply(Args& args) const;

 private:
  bool taken(std::string_view name) const;
  std::vector<std::pair<const ArgsField*, support::Value>> values_;
};

// A record holding the named fields of a host object (any object, read by
// attribute); the rest keep their defaults.
Args ArgsFromHost(const support::HostArgs& host, std::span<const RequestField> fields);
// Writes the named members of `args` back into the host object.
void ArgsToHost(const Args& args, support::HostArgs& host, std::span<const char* const> names);

}  // namespace quillet
