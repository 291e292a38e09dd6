#pragma once
// The host's values into the members of Args: one conversion per member, by
// its type but for the few whose rule differs, on every road into a record.
#include <memory>
#include <span>

#include "args/args.h"
#include "config/args_fields.h"
#include "python/common/host_args.h"
#include "python/common/value.h"

namespace flashpy {

// A refusal is kept and raised when the value is assigned.
quillet::TakenValue taken_value(const quillet::ArgsField& f, const flashpy::Value& v);
// None: absent, where it may be; the field's TypeError for another kind or
// a member the host only reads.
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

args::Args ArgsFromHost(const flashpy::HostArgs& host, std::span<const quillet::RequestField> fields);

// The burn-agent record of `host` (read as `bag`): reportable where it
// carries both fields the report needs.
std::shared_ptr<args::BurnAgInfo> BurnAgInfoOf(const flashpy::HostArgs& bag,
                                               std::shared_ptr<flashpy::HostObject> host);

// The other way: the member `name` of `record` as a host value, converted as
// the Tessary.Args property reads it once it reaches the host.
flashpy::Value MemberToHost(std::shared_ptr<const args::Args> record, const char* name);

}  // namespace flashpy
