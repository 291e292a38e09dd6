#pragma once
// The host's view of the call's record; a host object taken as one is read
// and answered by HostArgsReads (call_ends.h).
#include <memory>

#include <pybind11/pybind11.h>

#include "args/args.h"
#include "python/common/value.h"

namespace flashpy {

// The member `name` of `record` as a host value, converted as it reaches the
// host (under the GIL) as the Tessary.Args property reads it.
flashpy::Value MemberToHost(std::shared_ptr<const args::Args> record, const char* name);

}  // namespace flashpy
