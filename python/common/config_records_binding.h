#pragma once
// The configuration records, the transfer parameters and the host's
// load-step record: the types a parameter record carries.
#include <pybind11/pybind11.h>

namespace flashpy {

void bind_config_records(pybind11::module_& m);

}  // namespace flashpy
