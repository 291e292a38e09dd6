#pragma once
// The records the parameter record embeds (modules/args/): section
// records, transfer parameters and the host's load-step record.
#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"

namespace flashpy {

void bind_args_records(flashpy::module_& m);

}  // namespace flashpy
