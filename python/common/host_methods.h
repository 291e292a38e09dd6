#pragma once
// Host objects asked through their own methods; records made by a parent's ModName.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "python/common/host_gil.h"
#include "python/common/py_bytes.h"

namespace flashpy {

namespace py = pybind11;

inline std::string mod_name_of(py::handle parent) { return py::str(parent.attr("ModName")); }

// The constructor of a record made for a host parent: C(parent.ModName).
template <class C>
auto parent_init() {
  return py::init([](const py::object& parent) { return C(mod_name_of(parent)); });
}

// The GIL is taken per read, and byte strings are made under it.
class HostMethods {
 public:
  explicit HostMethods(py::object obj) : ref_(std::move(obj)) {}
  // with the GIL held
  py::object object() const { return py::reinterpret_borrow<py::object>(ref_.get()); }
  const void* host_id() const { return ref_.get().ptr(); }
  // read(object) as a T (void: nothing).
  template <class T, class Read>
  T read(Read read) const {
    HostGil gil;
    py::object v = read(ref_.get());
    if constexpr (std::is_same_v<T, support::Bytes>)
      return to_bytes(v);
    else if constexpr (!std::is_void_v<T>)
      return py::cast<T>(v);
  }
  template <class T = void, class... A>
  T call(const char* name, const A&... a) const {
    return read<T>([&](py::handle o) { return o.attr(name)(host_arg(a)...); });
  }
  int64_t call_int(const char* name) const { return call<int64_t>(name); }

 private:
  template <class A>
  static decltype(auto) host_arg(const A& a) {
    if constexpr (std::is_same_v<A, support::Bytes>)
      return to_pybytes(a);
    else
      return a;
  }
  HostRef ref_;
};

// A manager made over a host line, which it asks; the line lives beside it.
template <class Line, class Manager>
struct LineManager {
  explicit LineManager(py::object host_line) : line(std::move(host_line)), mgr(line) {}
  Line line;
  Manager mgr;
};

}  // namespace flashpy
