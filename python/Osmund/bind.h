#pragma once
// What the Osmund binding shares: bytes both ways, a parent's ModName, and
// copies of value records.
#include <memory>

#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"
#include "python/common/host_methods.h"
#include "python/common/py_bytes.h"
#include "support/bytes.h"

namespace osmundpy {

namespace py = pybind11;
using support::Bytes;

using flashpy::to_bytes;
using flashpy::to_pybytes;
using flashpy::opt_pybytes;
using flashpy::opt_to_bytes;
using flashpy::mod_name_of;
using flashpy::parent_init;

// copy.copy and copy.deepcopy of a record whose members are all values.
template <class C, class... B>
flashpy::class_<C, B...>& value_copies(flashpy::class_<C, B...>& cls) {
  return cls.def("__copy__", [](const C& c) { return std::make_shared<C>(c); })
      .def("__deepcopy__", [](const C& c, py::dict) { return std::make_shared<C>(c); }, py::arg("memo"));
}

}  // namespace osmundpy
