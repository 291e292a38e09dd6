#pragma once
// An ordered map of plain values (a class whose items() is a vector of
// name/value pairs) as the host sees it: a dict. Every operation works on a
// host dict of the current items and writes the result back; insertion order
// is kept, as the host's dict keeps it.
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/common/host_lists.h"

namespace flashpy {

namespace py = pybind11;

template <class Map>
py::dict value_map_to_host(const Map& m) {
  py::dict out;
  for (const auto& [k, v] : m.items()) out[py::str(k)] = py::cast(v);
  return out;
}

// Replaces the items by those of `src`; nothing changes when one fails to convert.
template <class Map>
void value_map_from_host(Map& m, py::handle src) {
  using Row = typename std::decay_t<decltype(m.items())>::value_type;
  std::vector<Row> fresh;
  for (auto item : py::reinterpret_borrow<py::dict>(src))
    fresh.emplace_back(load_item<std::string>(item.first), load_item<typename Row::second_type>(item.second));
  m.items().swap(fresh);
}

template <class Map>
py::class_<Map, std::shared_ptr<Map>> bind_value_map(py::handle scope, const char* name) {
  py::class_<Map, std::shared_ptr<Map>> c(scope, name);
  c.def(py::init<>())
      .def(py::init([](py::dict items) {
             auto m = std::make_shared<Map>();
             value_map_from_host(*m, items);
             return m;
           }),
           py::arg("items"))
      .def("__len__", [](const Map& m) { return m.items().size(); })
      .def("__bool__", [](const Map& m) { return !m.items().empty(); })
      .def("__iter__", [](const Map& m) { return py::iter(value_map_to_host(m)); })
      .def("__repr__", [](const Map& m) { return py::repr(value_map_to_host(m)); })
      .def("__copy__", [](const Map& m) { return std::make_shared<Map>(m); })
      .def("__deepcopy__", [](const Map& m, py::handle) { return std::make_shared<Map>(m); }, py::arg("memo"));
  for (const char* op : {"__eq__", "__ne__"}) {
    std::string n = op;
    c.def(op, [n](const Map& self, py::handle other) -> py::object {
      py::object peer = py::isinstance(other, py::type::of<Map>())
                            ? py::object(value_map_to_host(other.cast<const Map&>()))
                            : py::reinterpret_borrow<py::object>(other);
      return value_map_to_host(self).attr(n.c_str())(peer);
    });
  }
  auto delegate = [&c](const char* op, bool mutates) {
    std::string n = op;
    c.def(op, [n, mutates](Map& self, py::args args, py::kwargs kw) -> py::object {
      py::dict d = value_map_to_host(self);
      py::object r = d.attr(n.c_str())(*args, **kw);
      if (mutates) value_map_from_host(self, d);
      return r;
    });
  };
  for (const char* op : {"__getitem__", "__contains__", "get", "keys", "values", "items", "copy"}) delegate(op, false);
  for (const char* op : {"__setitem__", "__delitem__", "pop", "popitem", "setdefault", "update", "clear"})
    delegate(op, true);
  c.attr("__hash__") = py::none();
  return c;
}

}  // namespace flashpy
