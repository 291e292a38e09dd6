#pragma once
// What the Osmund binding shares: bytes both ways, optional bytes as a
// property, and copy/deepcopy of a record held by shared_ptr.
#include <memory>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "support/bytes.h"

namespace osmundpy {

namespace py = pybind11;
using support::Bytes;

inline Bytes bytes_of(const py::handle& h) {
  std::string s = py::cast<py::bytes>(h);
  return Bytes(s.begin(), s.end());
}
inline py::bytes pybytes(const Bytes& b) { return py::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }
inline py::object opt_bytes(const std::optional<Bytes>& b) { return b ? py::object(pybytes(*b)) : py::none(); }
inline std::optional<Bytes> opt_bytes_of(const py::object& o) {
  if (o.is_none()) return std::nullopt;
  return bytes_of(o);
}
// The ModName of a parent record, as the records copy it.
inline std::string mod_name_of(const py::object& parent) { return py::str(parent.attr("ModName")); }

// A byte-string member that may be absent (None).
template <class C, class M, class... B>
py::class_<C, B...>& opt_bytes_member(py::class_<C, B...>& cls, const char* name, std::optional<Bytes> M::*pm) {
  return cls.def_property(
      name, [pm](const C& c) { return opt_bytes(c.*pm); },
      [pm](C& c, const py::object& v) { c.*pm = opt_bytes_of(v); });
}
template <class C, class M, class... B>
py::class_<C, B...>& bytes_member(py::class_<C, B...>& cls, const char* name, Bytes M::*pm) {
  return cls.def_property(
      name, [pm](const C& c) { return pybytes(c.*pm); }, [pm](C& c, const py::object& v) { c.*pm = bytes_of(v); });
}

// copy.copy and copy.deepcopy of a record whose members are all values.
template <class C, class... B>
py::class_<C, B...>& value_copies(py::class_<C, B...>& cls) {
  return cls.def("__copy__", [](const C& c) { return std::make_shared<C>(c); })
      .def("__deepcopy__", [](const C& c, py::dict) { return std::make_shared<C>(c); }, py::arg("memo"));
}

}  // namespace osmundpy
