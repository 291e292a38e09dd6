#pragma once
// How the Vantrel shares call the controller: on a copy of the host's
// parameter record, without the GIL and one call at a time.
#include <mutex>

#include <pybind11/pybind11.h>

#include "package/vantrel.h"
#include "python/common/host_gil.h"

namespace vantrel_py {

using vantrel::Args;
using vantrel::CVantrel;
namespace py = pybind11;

// A controller operation on a copy of the host's parameter record, without
// the GIL and one at a time.
template <typename F>
auto on_args(CVantrel& v, const Args& a, F f) {
  Args copy = a;
  flashpy::NoGil nogil;
  std::lock_guard lock(v.host_mutex());
  return f(copy);
}

template <typename F>
auto locked(CVantrel& v, F f) {
  flashpy::NoGil nogil;
  std::lock_guard lock(v.host_mutex());
  return f();
}

using ArgsOp = int64_t (CVantrel::*)(const Args&);

inline void def_args_op(py::class_<CVantrel, std::shared_ptr<CVantrel>>& c, const char* name, ArgsOp op) {
  c.def(name, [op](CVantrel& v, const Args& a) { return on_args(v, a, [&](const Args& x) { return (v.*op)(x); }); },
        py::arg("args"));
}

}  // namespace vantrel_py
