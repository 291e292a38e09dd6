#pragma once
// The host's view of the call's record (args::Args): the members it is
// answered with. The host objects a call takes as its records are read
// and answered by HostArgsReads (call_ends.h).
#include <memory>

#include <pybind11/pybind11.h>

#include "args/args.h"
#include "python/common/value.h"

namespace flashpy {

// The member `name` of `record` as a host value: converted as it reaches
// the host (under the GIL) as the record's Tessary.Args property reads it
// (the production lines as a copy of the host's own), the one conversion of
// a member the host is answered with.
flashpy::Value MemberToHost(std::shared_ptr<const args::Args> record, const char* name);

}  // namespace flashpy
