#pragma once
// Byte strings between the host and the system.
#include <optional>
#include <string_view>

#include <pybind11/pybind11.h>

#include "support/bytes.h"

namespace flashpy {

namespace py = pybind11;

// The host's bytes object `h` (anything else raises the host's cast error).
inline support::Bytes to_bytes(const py::handle& h) {
  const std::string_view v = py::cast<py::bytes>(h);
  return support::Bytes(v.begin(), v.end());
}
inline py::bytes to_pybytes(const support::Bytes& b) {
  return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}
// None both ways for an absent one.
inline py::object opt_pybytes(const std::optional<support::Bytes>& b) {
  return b ? py::object(to_pybytes(*b)) : py::object(py::none());
}
inline std::optional<support::Bytes> opt_to_bytes(const py::handle& h) {
  if (h.is_none()) return std::nullopt;
  return to_bytes(h);
}

}  // namespace flashpy
