#pragma once
// Record containers as the host sees them: lists and dicts with the host's
// own semantics. Every operation works on a host list (or dict) of the
// current items and writes the result back, so each element the host holds
// is a shared record (or a value) and never points into a C++ container.
//
//   flashpy::bind_record_list<support::RecordList<LinePara>>(m, "LineParaList");
//   cls.def_property("tLineList", flashpy::member_get(&LineConfig::tLineList),
//                    flashpy::member_set(&LineConfig::tLineList));
//
// Lists and sets of plain values (support::TextList, UIntList, TextPairList,
// TextSet) are bound once with the parameter record (Tessary); a member of
// such a type is exposed the same way, with member_get and member_set.
#include <memory>
#include <string>
#include <set>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "support/records.h"

namespace flashpy {

namespace py = pybind11;

// `h` as a C++ E; TypeError (as the host list's own checks raise) when it is none.
template <class E>
E load_item(py::handle h) {
  try {
    return h.cast<E>();
  } catch (const py::cast_error&) {
    throw py::type_error("unexpected element type " + std::string(py::str(py::type::of(h).attr("__name__"))));
  }
}

// How a list type keeps its items: RecordList<T> keeps shared records, a
// vector (or a class derived from one) keeps plain values.
template <class List>
struct list_store {
  using Store = std::vector<typename List::value_type>;
  static Store& of(List& l) { return l; }
  static const Store& of(const List& l) { return l; }
  static typename Store::value_type load(py::handle h) { return load_item<typename Store::value_type>(h); }
};

template <class T>
struct list_store<support::RecordList<T>> {
  using Store = typename support::RecordList<T>::Store;
  static Store& of(support::RecordList<T>& l) { return l.items(); }
  static const Store& of(const support::RecordList<T>& l) { return l.items(); }
  static std::shared_ptr<T> load(py::handle h) {
    auto p = load_item<std::shared_ptr<T>>(h);
    if (!p) throw py::type_error("None is not a record");
    return p;
  }
};

template <class List>
py::list list_to_host(const List& l) {
  py::list out;
  for (const auto& e : list_store<List>::of(l)) out.append(py::cast(e));
  return out;
}

// Replaces the items of `l` by those of `src`; nothing changes when one fails to convert.
template <class List>
void list_from_host(List& l, py::handle src) {
  typename list_store<List>::Store fresh;
  for (py::handle h : src) fresh.push_back(list_store<List>::load(h));
  list_store<List>::of(l).swap(fresh);
}

namespace detail {

template <class List, class Cls>
void delegate_list(Cls& c, const char* name, bool mutates) {
  std::string n = name;
  c.def(name, [n, mutates](List& self, py::args args, py::kwargs kw) -> py::object {
    py::list l = list_to_host(self);
    py::object r = l.attr(n.c_str())(*args, **kw);
    if (mutates) list_from_host(self, l);
    return r;
  });
}

// The other operand of a comparison: a list of the same type as a host list.
template <class List>
py::object host_peer(py::handle other) {
  if (py::isinstance(other, py::type::of<List>())) return list_to_host(other.cast<const List&>());
  return py::reinterpret_borrow<py::object>(other);
}

}  // namespace detail

// Binds a list type with the host list's operations.
template <class List>
py::class_<List, std::shared_ptr<List>> bind_record_list(py::handle scope, const char* name) {
  py::class_<List, std::shared_ptr<List>> c(scope, name);
  c.def(py::init<>())
      .def(py::init([](py::iterable items) {
             auto l = std::make_shared<List>();
             list_from_host(*l, items);
             return l;
           }),
           py::arg("items"))
      .def("__len__", [](const List& l) { return list_store<List>::of(l).size(); })
      .def("__bool__", [](const List& l) { return !list_store<List>::of(l).empty(); })
      .def("__iter__", [](const List& l) { return py::iter(list_to_host(l)); })
      .def("__repr__", [](const List& l) { return py::repr(list_to_host(l)); })
      .def("__copy__", [](const List& l) {
        auto out = std::make_shared<List>();
        list_store<List>::of(*out) = list_store<List>::of(l);
        return out;
      })
      .def("__deepcopy__", [](const List& l, py::handle) { return std::make_shared<List>(l); }, py::arg("memo"))
      .def("__iadd__", [](py::object self, py::iterable items) {
        List& l = self.cast<List&>();
        py::list all = list_to_host(l);
        for (py::handle h : items) all.append(h);
        list_from_host(l, all);
        return self;
      })
      .def("__imul__", [](py::object self, py::handle n) {
        List& l = self.cast<List&>();
        py::object all = list_to_host(l).attr("__mul__")(n);
        if (all.is(py::reinterpret_borrow<py::object>(py::handle(Py_NotImplemented)))) return all;
        list_from_host(l, all);
        return self;
      });
  for (const char* op : {"__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__add__"}) {
    std::string n = op;
    c.def(op, [n](const List& self, py::handle other) -> py::object {
      py::object peer = detail::host_peer<List>(other);
      return list_to_host(self).attr(n.c_str())(peer);
    });
  }
  for (const char* op : {"__getitem__", "__contains__", "index", "count", "copy", "__mul__", "__rmul__"})
    detail::delegate_list<List>(c, op, false);
  for (const char* op :
       {"__setitem__", "__delitem__", "append", "extend", "insert", "pop", "remove", "clear", "sort", "reverse"})
    detail::delegate_list<List>(c, op, true);
  c.attr("__hash__") = py::none();
  py::implicitly_convertible<py::list, List>();
  py::implicitly_convertible<py::tuple, List>();
  return c;
}

// A list or map member as a host attribute, for def_property: reading
// gives the container itself (kept alive by its owner), assigning shares the
// given records, as assigning a host list would.
//   .def_property("tLineList", member_get(&LineConfig::tLineList), member_set(&LineConfig::tLineList))
template <class Owner, class C>
auto member_get(C Owner::*member) {
  return [member](Owner& o) -> C& { return o.*member; };
}
template <class Owner, class C>
auto member_set(C Owner::*member) {
  return [member](Owner& o, const C& src) {
    if (&(o.*member) == &src) return;
    if constexpr (requires { src.items(); })
      (o.*member).items() = src.items();
    else
      o.*member = src;
  };
}

// ---- maps ----

template <class Map>
py::dict map_to_host(const Map& m) {
  py::dict out;
  for (const auto& [k, v] : m.items()) out[py::str(k)] = py::cast(v);
  return out;
}

template <class Map>
void map_from_host(Map& m, py::handle src) {
  using T = typename Map::Item::element_type;
  typename Map::Store fresh;
  for (auto item : py::reinterpret_borrow<py::dict>(src)) {
    auto p = load_item<std::shared_ptr<T>>(item.second);
    if (!p) throw py::type_error("None is not a record");
    fresh[load_item<std::string>(item.first)] = p;
  }
  m.items().swap(fresh);
}

namespace detail {

template <class Map, class Cls>
void delegate_map(Cls& c, const char* name, bool mutates) {
  std::string n = name;
  c.def(name, [n, mutates](Map& self, py::args args, py::kwargs kw) -> py::object {
    py::dict d = map_to_host(self);
    py::object r = d.attr(n.c_str())(*args, **kw);
    if (mutates) map_from_host(self, d);
    return r;
  });
}

}  // namespace detail

// Binds a RecordMap type with the host dict's operations.
template <class Map>
py::class_<Map, std::shared_ptr<Map>> bind_record_map(py::handle scope, const char* name) {
  py::class_<Map, std::shared_ptr<Map>> c(scope, name);
  c.def(py::init<>())
      .def(py::init([](py::dict items) {
             auto m = std::make_shared<Map>();
             map_from_host(*m, items);
             return m;
           }),
           py::arg("items"))
      .def("__len__", [](const Map& m) { return m.size(); })
      .def("__bool__", [](const Map& m) { return !m.empty(); })
      .def("__iter__", [](const Map& m) { return py::iter(map_to_host(m)); })
      .def("__repr__", [](const Map& m) { return py::repr(map_to_host(m)); })
      .def("__copy__", [](const Map& m) {
        auto out = std::make_shared<Map>();
        out->items() = m.items();
        return out;
      })
      .def("__deepcopy__", [](const Map& m, py::handle) { return std::make_shared<Map>(m); }, py::arg("memo"));
  for (const char* op : {"__eq__", "__ne__"}) {
    std::string n = op;
    c.def(op, [n](const Map& self, py::handle other) -> py::object {
      py::object peer = py::isinstance(other, py::type::of<Map>())
                            ? py::object(map_to_host(other.cast<const Map&>()))
                            : py::reinterpret_borrow<py::object>(other);
      return map_to_host(self).attr(n.c_str())(peer);
    });
  }
  for (const char* op : {"__getitem__", "__contains__", "get", "keys", "values", "items", "copy"})
    detail::delegate_map<Map>(c, op, false);
  for (const char* op : {"__setitem__", "__delitem__", "pop", "popitem", "setdefault", "update", "clear"})
    detail::delegate_map<Map>(c, op, true);
  c.attr("__hash__") = py::none();
  py::implicitly_convertible<py::dict, Map>();
  return c;
}

// ---- sets of plain values ----

template <class Set>
py::set set_to_host(const Set& s) {
  py::set out;
  for (const auto& v : s) out.add(py::cast(v));
  return out;
}

// Replaces the values of `s` by those of `src`; nothing changes when one fails to convert.
template <class Set>
void set_from_host(Set& s, py::handle src) {
  Set fresh;
  for (py::handle h : src) fresh.insert(load_item<typename Set::value_type>(h));
  s.swap(fresh);
}

namespace detail {

template <class Set, class Cls>
void delegate_set(Cls& c, const char* name, bool mutates) {
  std::string n = name;
  c.def(name, [n, mutates](Set& self, py::args args, py::kwargs kw) -> py::object {
    py::set h = set_to_host(self);
    py::object r = h.attr(n.c_str())(*args, **kw);
    if (mutates) set_from_host(self, h);
    return r;
  });
}

}  // namespace detail

// Binds a set of plain values (support::PlainSet) with the host set's operations.
template <class Set>
py::class_<Set, std::shared_ptr<Set>> bind_value_set(py::handle scope, const char* name) {
  py::class_<Set, std::shared_ptr<Set>> c(scope, name);
  c.def(py::init<>())
      .def(py::init([](py::iterable items) {
             auto s = std::make_shared<Set>();
             set_from_host(*s, items);
             return s;
           }),
           py::arg("items"))
      .def("__len__", [](const Set& s) { return s.size(); })
      .def("__bool__", [](const Set& s) { return !s.empty(); })
      .def("__iter__", [](const Set& s) { return py::iter(set_to_host(s)); })
      .def("__repr__", [](const Set& s) { return py::repr(set_to_host(s)); })
      .def("__copy__", [](const Set& s) { return std::make_shared<Set>(s); })
      .def("__deepcopy__", [](const Set& s, py::handle) { return std::make_shared<Set>(s); }, py::arg("memo"));
  for (const char* op : {"__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__or__", "__and__", "__sub__",
                         "__xor__", "isdisjoint", "issubset", "issuperset"}) {
    std::string n = op;
    c.def(op, [n](const Set& self, py::handle other) -> py::object {
      py::object peer = py::isinstance(other, py::type::of<Set>())
                            ? py::object(set_to_host(other.cast<const Set&>()))
                            : py::reinterpret_borrow<py::object>(other);
      return set_to_host(self).attr(n.c_str())(peer);
    });
  }
  // In place, as the host set's own: `held |= other` changes the record's set.
  for (const char* op : {"__ior__", "__iand__", "__isub__", "__ixor__"}) {
    std::string n = op;
    c.def(op, [n](py::object self, py::handle other) -> py::object {
      Set& s = self.cast<Set&>();
      py::set h = set_to_host(s);
      py::object peer = py::isinstance(other, py::type::of<Set>())
                            ? py::object(set_to_host(other.cast<const Set&>()))
                            : py::reinterpret_borrow<py::object>(other);
      py::object r = h.attr(n.c_str())(peer);
      if (r.is(py::reinterpret_borrow<py::object>(py::handle(Py_NotImplemented)))) return r;
      set_from_host(s, h);
      return self;
    });
  }
  for (const char* op : {"__contains__", "copy", "union", "intersection", "difference", "symmetric_difference"})
    detail::delegate_set<Set>(c, op, false);
  for (const char* op : {"add", "discard", "remove", "pop", "clear", "update", "difference_update",
                         "intersection_update", "symmetric_difference_update"})
    detail::delegate_set<Set>(c, op, true);
  c.attr("__hash__") = py::none();
  py::implicitly_convertible<py::set, Set>();
  py::implicitly_convertible<py::frozenset, Set>();
  py::implicitly_convertible<py::list, Set>();
  py::implicitly_convertible<py::tuple, Set>();
  return c;
}

// An optional record member (support::Held), for def_property: reading
// gives the shared record or None, assigning shares the given record.
template <class Owner, class T>
auto held_get(support::Held<T> Owner::*member) {
  return [member](const Owner& o) { return (o.*member).shared(); };
}
template <class Owner, class T>
auto held_set(support::Held<T> Owner::*member) {
  return [member](Owner& o, std::shared_ptr<T> p) { (o.*member).share(std::move(p)); };
}

}  // namespace flashpy

namespace flashpy {

// copy.copy and copy.deepcopy for a record whose C++ copy is deep (its
// lists, maps and sub-records are copied with it).
//   flashpy::def_copies(py::class_<T>(m, "T")).def(...)
template <class Cls>
Cls def_copies(Cls c) {
  using T = typename Cls::type;
  c.def("__copy__", [](const T& t) { return T(t); });
  c.def("__deepcopy__", [](const T& t, py::handle) { return T(t); }, py::arg("memo"));
  return c;
}

}  // namespace flashpy
