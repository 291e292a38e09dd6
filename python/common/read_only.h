#pragma once
// Members the host may read but not change (the system's own list or map,
// handed out as a copy at each read): a list or dict that refuses an edit
// with TypeError, so that no edit is made to a copy and lost. Copies of it
// (copy, deepcopy, list(), dict(), pickling) are plain lists and dicts.
#include <pybind11/pybind11.h>

namespace flashpy {

namespace py = pybind11;

py::list read_only_list(py::handle items);
py::dict read_only_dict(py::handle items);

}  // namespace flashpy
