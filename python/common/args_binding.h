#pragma once
// The parameter record and its transfer parameters, bound once (by Tessary)
// so that every module sees the same types.
#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"

#include <memory>

namespace args {
struct Args;
}

namespace flashpy {

void bind_args(flashpy::module_& m);

// A deep copy of a record handed to the host (of the loaded set, or the
// host's own copy of its record), made its own: the host's burn-agent
// object it carries is copied as the host deep-copies it, with `memo` (the
// interpreter held, no system lock).
std::shared_ptr<args::Args> host_owned(std::shared_ptr<args::Args> copy,
                                       pybind11::handle memo = pybind11::none());

}  // namespace flashpy
