#pragma once
// A member the host reads but may not change (a copy of the system's list
// or map at each read): a list or dict refusing an edit with TypeError, so
// that no edit to a copy is lost; its copies and pickles are plain ones.
#include <pybind11/pybind11.h>

namespace flashpy {

namespace py = pybind11;

py::list read_only_list(py::handle items);
py::dict read_only_dict(py::handle items);

}  // namespace flashpy
