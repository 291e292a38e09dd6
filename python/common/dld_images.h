#pragma once
// Image descriptors as the download manager reads them: the Image module's
// own descriptors directly, any other host object through its attributes.
#include <pybind11/pybind11.h>

#include "download/dld_stat.h"

namespace flashpy {

namespace py = pybind11;

// Bytes between the host and the download manager.
inline support::Bytes to_bytes(const py::handle& h) {
  std::string s = py::cast<py::bytes>(h);
  return support::Bytes(s.begin(), s.end());
}
inline py::bytes to_pybytes(const support::Bytes& b) {
  return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}

// The download manager's view of the host's descriptor `o`.
download::DldImagePtr image_of(const py::object& o);
// image_of for an argument that may be None (no descriptor).
download::DldImagePtr image_or_none(const py::object& o);
// The host object a view stands for; None for a view of no host object.
py::object image_object(const download::DldImagePtr& p);

}  // namespace flashpy
