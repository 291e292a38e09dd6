#pragma once
// The parameter record's copies and answers: as for every listed record,
// only what the call changed is written back.
#include <span>
#include <string>
#include <vector>

#include "args/args.h"
#include "python/common/own_records.h"

namespace flashpy {

// Each member `own` changed from `before` (both copies of `held`) written
// into `held`.
void answer_args(args::Args& held, const args::Args& before, const args::Args& own);
// A record handed to the host: its own records in each member copies
// share, and its own transfer record.
void own_shared(args::Args& a);
// `held` as a call takes it, what its answer is made against: its shared
// records copied, so the host's change of one is no change of the call's.
args::Args snapshot_of(const args::Args& held);
std::vector<const char*> changed_members(const args::Args& before, const args::Args& own);
// Each member in `names` that may be absent (an optional or a pointer)
// unset.
void unset_members(args::Args& a, std::span<const std::string> names);

}  // namespace flashpy
