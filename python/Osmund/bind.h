#pragma once
// What the Osmund binding shares: bytes both ways, host objects asked
// through their methods, a parent's ModName, and copies of value records.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"
#include "python/common/py_bytes.h"
#include "support/bytes.h"

namespace osmundpy {

namespace py = pybind11;
using support::Bytes;

using flashpy::to_bytes;
using flashpy::to_pybytes;
using flashpy::opt_pybytes;
using flashpy::opt_to_bytes;
inline std::string mod_name_of(const py::object& parent) { return py::str(parent.attr("ModName")); }

// A host object asked through its own methods, the GIL taken per call (and
// byte strings made under it).
class PyObj {
 public:
  explicit PyObj(py::object o) : obj_(std::move(o)) {}
  ~PyObj() { flashpy::drop_host_object(obj_); }
  int64_t call_int(const char* name) const {
    flashpy::HostGil gil;
    return py::cast<int64_t>(obj_.attr(name)());
  }
  template <typename... A>
  void call(const char* name, const A&... a) const {
    flashpy::HostGil gil;
    obj_.attr(name)(host_arg(a)...);
  }
  py::object obj_;

 private:
  template <class A>
  static decltype(auto) host_arg(const A& a) {
    if constexpr (std::is_same_v<A, Bytes>)
      return to_pybytes(a);
    else
      return a;
  }
};

// copy.copy and copy.deepcopy of a record whose members are all values.
template <class C, class... B>
flashpy::class_<C, B...>& value_copies(flashpy::class_<C, B...>& cls) {
  return cls.def("__copy__", [](const C& c) { return std::make_shared<C>(c); })
      .def("__deepcopy__", [](const C& c, py::dict) { return std::make_shared<C>(c); }, py::arg("memo"));
}

}  // namespace osmundpy
