#pragma once
// The host's values into the members of Args: the one conversion each
// member takes, by its type but for the few whose rule differs. Every road
// into a record from a host value uses it (a command's request, a bound
// operation's host object, the Tessary.Args property). The way back is the
// Tessary.Args property's getter (AnswerMembers, args_caster.h).
#include <memory>
#include <span>

#include "args/args.h"
#include "config/args_fields.h"
#include "python/common/host_args.h"
#include "python/common/value.h"

namespace flashpy {

// The host's value converted into a value of the member's type; a refusal
// (or any error of the conversion) is kept and raised when it is assigned.
quillet::TakenValue taken_value(const quillet::ArgsField& f, const flashpy::Value& v);
// Converts the host's value into the member; None is the absent state of a
// member that may be absent. TypeError (naming the field) for a value of
// another kind or a member the host may only read.
void set_member(const quillet::ArgsField& f, args::Args& a, const flashpy::Value& v);

// A host object's fields, each converted when it is taken.
class HostFields : public quillet::ConvertedFields {
 public:
  explicit HostFields(const flashpy::HostArgs& host) : host_(host) {}
  bool has(const std::string& name) const override { return host_.has(name); }
  quillet::TakenValue taken(const quillet::ArgsField& member) const override;

 private:
  const flashpy::HostArgs& host_;
};

// A record holding the named fields of a host object (any object, read by
// attribute); the rest keep their defaults.
args::Args ArgsFromHost(const flashpy::HostArgs& host, std::span<const quillet::RequestField> fields);

// The burn-agent record of the host's object `host`, read as `bag`:
// reportable where it carries both fields the report needs.
std::shared_ptr<args::BurnAgInfo> BurnAgInfoOf(const flashpy::HostArgs& bag,
                                               std::shared_ptr<flashpy::HostObject> host);

}  // namespace flashpy
