#pragma once
// Record containers as the host sees them: lists, dicts and sets with the host's
// own semantics. Every operation works on a host list (or dict) of the
// current items and writes the result back, so each element the host holds
// is a shared record (or a value) and never points into a C++ container.
//
//   flashpy::bind_record_list<Live<args::SharedRecords<LinePara>>>(m, "LineParaList");
//   cls.def_property("tLineList", flashpy::member_get(&LineConfig::tLineList),
//                    flashpy::member_set(&LineConfig::tLineList));
//
// A std container member (a vector or a set of plain values, a list or map
// of shared records) is seen through a Live view of it: the host's changes
// are the member's own. The views of texts, numbers and text pairs are
// bound once with the parameter record (Tessary); member_get and member_set
// expose a member through its view.
#include <map>
#include <memory>
#include <string>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"
#include <pybind11/stl.h>

#include "python/common/own_records.h"

namespace flashpy {

namespace py = pybind11;

// How the host sees a container: a list, a set, or (a vector of name/value
// pairs) a dict in the order the names came.
struct as_list {};
struct as_set {};
struct as_dict {};

template <class C>
struct default_shape {
  using type = as_list;
};
template <class E>
struct default_shape<std::set<E>> {
  using type = as_set;
};
template <class T>
struct default_shape<std::map<std::string, std::shared_ptr<const T>>> {
  using type = as_dict;
};

// A std container as one host object whose changes are the container's own:
// a member of a bound record (the record's host object kept alive by the
// view), or a container of its own when the host makes one.
template <class C, class Shape = typename default_shape<C>::type>
class Live {
 public:
  using Container = C;
  using value_type = typename C::value_type;

  Live() : own_(std::make_shared<C>()), c_(own_.get()) {}
  explicit Live(C items) : own_(std::make_shared<C>(std::move(items))), c_(own_.get()) {}
  Live(py::object owner, C& member) : owner_(std::move(owner)), c_(&member) {}

  C& items() const { return *c_; }

 private:
  py::object owner_;
  std::shared_ptr<C> own_;
  C* c_;
};

template <class T>
struct is_live : std::false_type {};
template <class C, class S>
struct is_live<Live<C, S>> : std::true_type {};

// A std container member seen through its Live view.
template <class C>
struct is_std_container : std::false_type {};
template <class E, class A>
struct is_std_container<std::vector<E, A>> : std::true_type {};
template <class E, class L, class A>
struct is_std_container<std::set<E, L, A>> : std::true_type {};
template <class T>
struct is_std_container<std::map<std::string, std::shared_ptr<const T>>> : std::true_type {};

// A list or map of records the system shares (own_records).
template <class T>
struct is_const_records : std::false_type {};
template <class T>
struct is_const_records<std::vector<std::shared_ptr<const T>>> : std::true_type {};
template <class T>
struct is_const_records<std::map<std::string, std::shared_ptr<const T>>> : std::true_type {};

// A container of its own with the items of `x` (records of its own where
// the system shares them).
template <class X>
std::shared_ptr<X> container_copy(const X& x) {
  if constexpr (!is_live<X>::value)
    return std::make_shared<X>(x);
  else if constexpr (is_const_records<typename X::Container>::value)
    return std::make_shared<X>(own_records(x.items()));
  else
    return std::make_shared<X>(typename X::Container(x.items()));
}

// `h` as a C++ E; TypeError (as the host list's own checks raise) when it is none.
template <class E>
E load_item(py::handle h) {
  try {
    return h.cast<E>();
  } catch (const py::cast_error&) {
    throw py::type_error("unexpected element type " + std::string(py::str(py::type::of(h).attr("__name__"))));
  }
}

// How a list type keeps its items: a vector (or a class derived from one)
// keeps plain values, a Live view the items of its vector.
template <class List>
struct list_store {
  using Store = std::vector<typename List::value_type>;
  static Store& of(List& l) { return l; }
  static const Store& of(const List& l) { return l; }
  static typename Store::value_type load(py::handle h) { return load_item<typename Store::value_type>(h); }
};

template <class E>
struct list_store<Live<std::vector<E>>> {
  using Store = std::vector<E>;
  static Store& of(const Live<Store>& l) { return l.items(); }
  static E load(py::handle h) { return load_item<E>(h); }
};

// A shared record the host hands in: None is no record. A record the
// system keeps unchanged (const) is the host's to change once its holder is
// the host's own (see own_records).
template <class T>
std::shared_ptr<T> load_record(py::handle h) {
  auto p = load_item<std::shared_ptr<std::remove_const_t<T>>>(h);
  if (!p) throw py::type_error("None is not a record");
  return p;
}

// A list of shared records (copies share them).
template <class T>
struct list_store<Live<std::vector<std::shared_ptr<T>>>> {
  using Store = std::vector<std::shared_ptr<T>>;
  static Store& of(const Live<Store>& l) { return l.items(); }
  static std::shared_ptr<T> load(py::handle h) { return load_record<T>(h); }
};

// An item as the host holds it: a record the system shares unchanged is
// the one its holder lists.
template <class E>
py::object item_to_host(const E& e) {
  return py::cast(e);
}
template <class T>
py::object item_to_host(const std::shared_ptr<const T>& e) {
  return py::cast(std::const_pointer_cast<T>(e));
}

template <class List>
py::list list_to_host(const List& l) {
  py::list out;
  for (const auto& e : list_store<List>::of(l)) out.append(item_to_host(e));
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

// A bound container seen through its host form: `To` gives a host list,
// dict or set of the current items, `From` writes one back.
template <class C, auto To, auto From>
struct HostView {
  using Cls = flashpy::class_<C, std::shared_ptr<C>>;

  // The other operand: the host form of a container of the same type, else itself.
  static py::object peer(py::handle other) {
    if (py::isinstance(other, py::type::of<C>())) return To(other.template cast<const C&>());
    return py::reinterpret_borrow<py::object>(other);
  }

  // The class with construction from host items, iteration and repr.
  template <class Items>
  static Cls start(py::handle scope, const char* name) {
    Cls c(scope, name);
    c.def(py::init<>())
        .def(py::init([](Items items) {
               auto x = std::make_shared<C>();
               From(*x, items);
               return x;
             }),
             py::arg("items"))
        .def("__iter__", [](const C& x) { return py::iter(To(x)); })
        .def("__repr__", [](const C& x) { return py::repr(To(x)); });
    c.attr("__hash__") = py::none();
    return c;
  }

  // Operations of the host form; `mutates` writes its items back.
  static void delegate(Cls& c, std::initializer_list<const char*> ops, bool mutates) {
    for (const char* op : ops) {
      std::string n = op;
      c.def(op, [n, mutates](C& self, py::args args, py::kwargs kw) -> py::object {
        auto h = To(self);
        py::object r = h.attr(n.c_str())(*args, **kw);
        if (mutates) From(self, h);
        return r;
      });
    }
  }

  // Binary operations of the host form, with a peer of the same type seen as host form too.
  static void binary(Cls& c, std::initializer_list<const char*> ops) {
    for (const char* op : ops) {
      std::string n = op;
      c.def(op, [n](const C& self, py::handle other) -> py::object { return To(self).attr(n.c_str())(peer(other)); });
    }
  }

  // In place, as the host form's own: `held += other` changes the record's container.
  static void inplace(Cls& c, std::initializer_list<const char*> ops) {
    for (const char* op : ops) {
      std::string n = op;
      c.def(op, [n](py::object self, py::handle other) -> py::object {
        C& x = self.cast<C&>();
        py::object r = To(x).attr(n.c_str())(peer(other));
        if (r.is(py::reinterpret_borrow<py::object>(py::handle(Py_NotImplemented)))) return r;
        From(x, r);
        return self;
      });
    }
  }
};

}  // namespace detail

// Binds a list type with the host list's operations.
template <class List>
flashpy::class_<List, std::shared_ptr<List>> bind_record_list(py::handle scope, const char* name) {
  using V = detail::HostView<List, &list_to_host<List>, &list_from_host<List>>;
  auto c = V::template start<py::iterable>(scope, name);
  c.def("__len__", [](const List& l) { return list_store<List>::of(l).size(); })
      .def("__bool__", [](const List& l) { return !list_store<List>::of(l).empty(); })
      .def("__copy__", [](const List& l) {
        auto out = std::make_shared<List>();
        list_store<List>::of(*out) = list_store<List>::of(l);
        return out;
      })
      .def("__deepcopy__", [](const List& l, py::handle) { return container_copy(l); }, py::arg("memo"));
  V::binary(c, {"__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__add__"});
  V::inplace(c, {"__iadd__", "__imul__"});
  V::delegate(c, {"__getitem__", "__contains__", "index", "count", "copy", "__mul__", "__rmul__"}, false);
  V::delegate(c, {"__setitem__", "__delitem__", "append", "extend", "insert", "pop", "remove", "clear", "sort", "reverse"},
              true);
  py::implicitly_convertible<py::list, List>();
  py::implicitly_convertible<py::tuple, List>();
  return c;
}

// A list or map member as a host attribute, for def_property: reading
// gives the container itself (kept alive by its owner; a std container
// through its Live view), assigning shares the given records, as assigning a
// host list would.
//   .def_property("tLineList", member_get(&LineConfig::tLineList), member_set(&LineConfig::tLineList))
template <class Shape, class Owner, class C>
auto live_get(C Owner::*member) {
  return [member](py::object self) { return Live<C, Shape>(self, self.cast<Owner&>().*member); };
}
template <class Shape, class Owner, class C>
auto live_set(C Owner::*member) {
  return [member](Owner& o, const Live<C, Shape>& src) {
    if (&src.items() != &(o.*member)) o.*member = src.items();
  };
}
template <class Owner, class C>
auto member_get(C Owner::*member) {
  if constexpr (is_std_container<C>::value)
    return live_get<typename default_shape<C>::type>(member);
  else
    return [member](Owner& o) -> C& { return o.*member; };
}
template <class Owner, class C>
auto member_set(C Owner::*member) {
  if constexpr (is_std_container<C>::value)
    return live_set<typename default_shape<C>::type>(member);
  else
    return [member](Owner& o, const C& src) {
      if (&(o.*member) == &src) return;
      if constexpr (requires { src.items(); })
        (o.*member).items() = src.items();
      else
        o.*member = src;
    };
}

// ---- maps ----

// A map of shared records by name (the Live view of one), in name order.
template <class Map>
py::dict map_to_host(const Map& m) {
  py::dict out;
  for (const auto& [k, v] : m.items()) out[py::str(k)] = item_to_host(v);
  return out;
}

template <class Map>
void map_from_host(Map& m, py::handle src) {
  using Item = typename Map::Container::mapped_type;
  typename Map::Container fresh;
  for (auto item : py::reinterpret_borrow<py::dict>(src))
    fresh[load_item<std::string>(item.first)] = load_record<typename Item::element_type>(item.second);
  m.items().swap(fresh);
}

// Binds the Live view of a map of shared records with the host dict's operations.
template <class Map>
flashpy::class_<Map, std::shared_ptr<Map>> bind_record_map(py::handle scope, const char* name) {
  using V = detail::HostView<Map, &map_to_host<Map>, &map_from_host<Map>>;
  auto c = V::template start<py::dict>(scope, name);
  c.def("__len__", [](const Map& m) { return m.items().size(); })
      .def("__bool__", [](const Map& m) { return !m.items().empty(); })
      .def("__copy__", [](const Map& m) { return std::make_shared<Map>(m.items()); })
      .def("__deepcopy__", [](const Map& m, py::handle) { return container_copy(m); }, py::arg("memo"));
  V::binary(c, {"__eq__", "__ne__"});
  V::delegate(c, {"__getitem__", "__contains__", "get", "keys", "values", "items", "copy"}, false);
  V::delegate(c, {"__setitem__", "__delitem__", "pop", "popitem", "setdefault", "update", "clear"}, true);
  py::implicitly_convertible<py::dict, Map>();
  return c;
}

// ---- ordered maps of plain values ----
// A class whose items() is a vector of name/value pairs, seen as a dict;
// insertion order is kept, as the host's dict keeps it.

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
flashpy::class_<Map, std::shared_ptr<Map>> bind_value_map(py::handle scope, const char* name) {
  using V = detail::HostView<Map, &value_map_to_host<Map>, &value_map_from_host<Map>>;
  auto c = V::template start<py::dict>(scope, name);
  c.def("__len__", [](const Map& m) { return m.items().size(); })
      .def("__bool__", [](const Map& m) { return !m.items().empty(); })
      .def("__copy__", [](const Map& m) { return container_copy(m); })
      .def("__deepcopy__", [](const Map& m, py::handle) { return container_copy(m); }, py::arg("memo"));
  V::binary(c, {"__eq__", "__ne__"});
  V::delegate(c, {"__getitem__", "__contains__", "get", "keys", "values", "items", "copy"}, false);
  V::delegate(c, {"__setitem__", "__delitem__", "pop", "popitem", "setdefault", "update", "clear"}, true);
  py::implicitly_convertible<py::dict, Map>();
  return c;
}

// ---- sets of plain values ----

template <class Set>
py::set set_to_host(const Set& s) {
  py::set out;
  for (const auto& v : s.items()) out.add(py::cast(v));
  return out;
}

// Replaces the values of `s` by those of `src`; nothing changes when one fails to convert.
template <class Set>
void set_from_host(Set& s, py::handle src) {
  typename Set::Container fresh;
  for (py::handle h : src) fresh.insert(load_item<typename Set::value_type>(h));
  s.items().swap(fresh);
}

// Binds the Live view of a set of plain values with the host set's operations.
template <class Set>
flashpy::class_<Set, std::shared_ptr<Set>> bind_value_set(py::handle scope, const char* name) {
  using V = detail::HostView<Set, &set_to_host<Set>, &set_from_host<Set>>;
  auto c = V::template start<py::iterable>(scope, name);
  c.def("__len__", [](const Set& s) { return s.items().size(); })
      .def("__bool__", [](const Set& s) { return !s.items().empty(); })
      .def("__copy__", [](const Set& s) { return container_copy(s); })
      .def("__deepcopy__", [](const Set& s, py::handle) { return container_copy(s); }, py::arg("memo"));
  V::binary(c, {"__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__or__", "__and__", "__sub__", "__xor__",
                "isdisjoint", "issubset", "issuperset"});
  V::inplace(c, {"__ior__", "__iand__", "__isub__", "__ixor__"});
  V::delegate(c, {"__contains__", "copy", "union", "intersection", "difference", "symmetric_difference"}, false);
  V::delegate(c, {"add", "discard", "remove", "pop", "clear", "update", "difference_update", "intersection_update",
                  "symmetric_difference_update"},
              true);
  py::implicitly_convertible<py::set, Set>();
  py::implicitly_convertible<py::frozenset, Set>();
  py::implicitly_convertible<py::list, Set>();
  py::implicitly_convertible<py::tuple, Set>();
  return c;
}


}  // namespace flashpy

namespace flashpy {

namespace copies_detail {

template <class T>
const T& value_of(const T& v) {
  return v;
}
template <class T>
const T& value_of(const std::shared_ptr<T>& p) {
  return *p;
}

// A copy of `self` holding `value`: of the record's own type (also for a
// host object the record's conversion took), or of the host's kind derived
// from it (made as copy.copy makes one, without the kind's __init__); the
// record's own attributes of the host follow, the deep copy's copied with
// `memo`.
template <class T, class V>
py::object host_copy(py::handle self, const V& value, py::handle memo) {
  py::handle type = py::type::handle_of(self);
  const bool record = py::isinstance(self, py::type::of<T>());
  py::object out;
  if (!record || type.is(py::type::of<T>())) {
    out = py::cast(value);
  } else if constexpr (std::is_copy_assignable_v<T>) {
    out = type.attr("__new__")(type);
    py::type::of<T>().attr("__init__")(out);
    out.cast<T&>() = value_of(value);
  } else {
    throw py::type_error("cannot copy a kind derived from " + std::string(py::str(py::type::of<T>().attr("__name__"))));
  }
  if (!memo.is_none()) memo[py::int_(reinterpret_cast<uintptr_t>(self.ptr()))] = out;
  if (!record) return out;
  if (PyObject* const* d = _PyObject_GetDictPtr(self.ptr()); d && *d && PyDict_Size(*d) > 0) {
    py::object own = py::reinterpret_borrow<py::object>(*d);
    if (!memo.is_none()) own = py::module_::import("copy").attr("deepcopy")(own, memo);
    out.attr("__dict__").attr("update")(own);
  }
  return out;
}

}  // namespace copies_detail

// copy.copy and copy.deepcopy for a record: `shallow(t)` and `deep(t, memo)`
// give the C++ copies (a value or a shared_ptr), the host's own attributes
// and kind are kept (see copies_detail::host_copy).
//   flashpy::def_copies(flashpy::class_<T>(m, "T"), shallow, deep).def(...)
template <class Cls, class Shallow, class Deep>
Cls def_copies(Cls c, Shallow shallow, Deep deep) {
  using T = typename Cls::type;
  c.def("__copy__", [shallow](py::object self) {
    HostArgsReads reads;
    return copies_detail::host_copy<T>(self, shallow(call_end::record_of<T>(self, reads)), py::none());
  });
  c.def(
      "__deepcopy__",
      [deep](py::object self, py::dict memo) {
        HostArgsReads reads;
        return copies_detail::host_copy<T>(self, deep(call_end::record_of<T>(self, reads), memo), memo);
      },
      py::arg("memo"));
  return c;
}

// The same for a record whose C++ copy is deep (its lists, maps and
// sub-records are copied with it) once the shared records it holds are
// copies of its own (owned_copy).
template <class Cls>
Cls def_copies(Cls c) {
  using T = typename Cls::type;
  return def_copies(
      std::move(c), [](const T& t) { return owned_copy(t); }, [](const T& t, py::handle) { return owned_copy(t); });
}

}  // namespace flashpy
