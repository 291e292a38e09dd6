#pragma once
// The members of the parameter record by their host names: which a call
// changed, and unsetting those a host object lacks.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "args/args.h"

namespace args {

// The names of the members that `own` changed from `before` (both copies of
// one record), in declaration order, each compared by value.
std::vector<std::string_view> ChangedMembers(const Args& before, const Args& own);
// Unsets each member named in `names` that may be absent (an optional, a
// pointer or a held record): the record of a host object without those
// attributes. Other names are left as they are.
void UnsetMembers(Args& args, std::span<const std::string> names);

}  // namespace args
