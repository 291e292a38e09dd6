#pragma once
// The parameter record and its transfer parameters, bound once (by Tessary)
// so that every module sees the same types.
#include <pybind11/pybind11.h>

namespace flashpy {

void bind_args(pybind11::module_& m);

}  // namespace flashpy
