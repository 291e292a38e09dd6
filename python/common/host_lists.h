#pragma once
// Record containers as the host sees them: lists, dicts and sets with the
// host's own semantics. Each operation runs the host container's method on a
// host copy of the current items and writes the result back, so an element
// the host holds is a shared record (or a value), never a pointer into C++.
//
//   flashpy::bind_container<Live<args::SharedRecords<LinePara>>>(m, "LineParaList");
//   cls.def_property("tLineList", flashpy::live_get<as_list>(&LineConfig::tLineList),
//                    flashpy::live_set<as_list>(&LineConfig::tLineList));
#include <map>
#include <memory>
#include <string>
#include <string_view>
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

// How the host sees a container: the host type's operations that read it
// and those that change it (an in-place one, `__i*__`, gives the view back).
struct as_list {
  using Host = py::list;
  using Items = py::iterable;
  static constexpr const char* reads[] = {"__getitem__", "__contains__", "index", "count", "copy", "__mul__",
                                          "__rmul__", "__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__",
                                          "__add__"};
  static constexpr const char* writes[] = {"__setitem__", "__delitem__", "append", "extend", "insert", "pop", "remove",
                                           "clear", "sort", "reverse", "__iadd__", "__imul__"};
  template <class X>
  static void convertible() {
    py::implicitly_convertible<py::list, X>();
    py::implicitly_convertible<py::tuple, X>();
  }
};
struct as_set {
  using Host = py::set;
  using Items = py::iterable;
  static constexpr const char* reads[] = {"__contains__", "copy", "union", "intersection", "difference",
                                          "symmetric_difference", "__eq__", "__ne__", "__lt__", "__le__", "__gt__",
                                          "__ge__", "__or__", "__and__", "__sub__", "__xor__", "isdisjoint", "issubset",
                                          "issuperset"};
  static constexpr const char* writes[] = {"add", "discard", "remove", "pop", "clear", "update", "difference_update",
                                           "intersection_update", "symmetric_difference_update", "__ior__", "__iand__",
                                           "__isub__", "__ixor__"};
  template <class X>
  static void convertible() {
    py::implicitly_convertible<py::set, X>();
    py::implicitly_convertible<py::frozenset, X>();
    as_list::convertible<X>();
  }
};
// Name/value pairs (a map, or a vector kept in the order the names came).
struct as_dict {
  using Host = py::dict;
  using Items = py::dict;
  static constexpr const char* reads[] = {"__getitem__", "__contains__", "get", "keys", "values", "items", "copy",
                                          "__eq__", "__ne__"};
  static constexpr const char* writes[] = {"__setitem__", "__delitem__", "pop", "popitem", "setdefault", "update",
                                           "clear"};
  template <class X>
  static void convertible() {
    py::implicitly_convertible<py::dict, X>();
  }
};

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
// a member of a bound record (whose host object the view keeps alive), or a
// container of its own when the host makes one.
template <class C, class S = typename default_shape<C>::type>
class Live {
 public:
  using Container = C;
  using Shape = S;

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
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// The items a bound container keeps: its items() (a Live view's container,
// or name/value pairs seen as a dict), else the vector it derives from.
template <class X>
auto& store_of(X& x) {
  if constexpr (requires { x.items(); })
    return x.items();
  else
    return static_cast<std::conditional_t<std::is_const_v<X>, const std::vector<typename X::value_type>,
                                          std::vector<typename X::value_type>>&>(x);
}
template <class X>
struct shape_of {
  using type = std::conditional_t<requires(X& x) { x.items(); }, as_dict, as_list>;
};
template <class C, class S>
struct shape_of<Live<C, S>> {
  using type = S;
};

// `h` as a C++ E; TypeError (as the host list's checks raise) when it does
// not convert; None is no record, so a record refuses it.
template <class E>
E cast_item(py::handle h) {
  try {
    return h.cast<E>();
  } catch (const py::cast_error&) {
    throw py::type_error("unexpected element type " + std::string(py::str(py::type::of(h).attr("__name__"))));
  }
}
template <class E>
E load_item(py::handle h) {
  if constexpr (is_shared<E>::value) {
    auto p = cast_item<std::shared_ptr<std::remove_const_t<typename E::element_type>>>(h);
    if (!p) throw py::type_error("None is not a record");
    return p;
  } else if constexpr (is_pair<E>::value) {
    auto [k, v] = cast_item<std::pair<py::object, py::object>>(h);
    return {load_item<std::remove_const_t<typename E::first_type>>(k), load_item<typename E::second_type>(v)};
  } else {
    return cast_item<E>(h);
  }
}

// An item as the host holds it: a shared record is the one its holder lists.
template <class E>
py::object item_to_host(const E& e) {
  return py::cast(e);
}
template <class T>
py::object item_to_host(const std::shared_ptr<const T>& e) {
  return py::cast(std::const_pointer_cast<T>(e));
}
template <class K, class T>
py::object item_to_host(const std::pair<K, std::shared_ptr<const T>>& e) {
  return py::make_tuple(e.first, item_to_host(e.second));
}

// The host form of the current items.
template <class X>
py::object to_host(const X& x) {
  py::list out;
  for (const auto& e : store_of(x)) out.append(item_to_host(e));
  return typename shape_of<X>::type::Host(out);
}

// Replaces the items of `x` by those of `src`; none if one fails to convert.
template <class X>
void from_host(X& x, py::handle src) {
  using Store = std::decay_t<decltype(store_of(x))>;
  py::object items = py::reinterpret_borrow<py::object>(src);
  if constexpr (std::is_same_v<typename shape_of<X>::type, as_dict>) items = items.attr("items")();
  Store fresh;
  for (py::handle h : items) fresh.insert(fresh.end(), load_item<typename Store::value_type>(h));
  store_of(x).swap(fresh);
}

// A container of its own with the items of `x`: sharing its records, or
// (`deep`) with records of its own where the system shares them.
template <class X>
std::shared_ptr<X> container_copy(const X& x, bool deep) {
  if constexpr (!requires { typename X::Container; })
    return std::make_shared<X>(x);
  else if constexpr (const_records<typename X::Container>)
    return std::make_shared<X>(deep ? own_records(x.items()) : x.items());
  else
    return std::make_shared<X>(x.items());
}

// Binds a container type with its host form's operations (see as_list, as_set, as_dict).
template <class X>
flashpy::class_<X, std::shared_ptr<X>> bind_container(py::handle scope, const char* name) {
  using S = typename shape_of<X>::type;
  flashpy::class_<X, std::shared_ptr<X>> c(scope, name);
  // The other operand: the host form of a container of the same type, else itself.
  auto peer = [](py::handle other) -> py::object {
    if (py::isinstance(other, py::type::of<X>())) return to_host(other.template cast<const X&>());
    return py::reinterpret_borrow<py::object>(other);
  };
  c.def(py::init<>())
      .def(py::init([](typename S::Items items) {
             auto x = std::make_shared<X>();
             from_host(*x, items);
             return x;
           }),
           py::arg("items"))
      .def("__iter__", [](const X& x) { return py::iter(to_host(x)); })
      .def("__repr__", [](const X& x) { return py::repr(to_host(x)); })
      .def("__len__", [](const X& x) { return store_of(x).size(); })
      .def("__copy__", [](const X& x) { return container_copy(x, false); })
      .def("__deepcopy__", [](const X& x, py::handle) { return container_copy(x, true); }, py::arg("memo"));
  c.attr("__hash__") = py::none();
  // Each on the host form of the current items, an operand of the same type
  // as its host form too; a write sets the items back.
  const auto def_op = [&](const char* op, bool writes) {
    const bool inplace = writes && std::string_view(op).starts_with("__i");
    c.def(op, [op, writes, inplace, peer](py::object self, py::args a, py::kwargs kw) -> py::object {
      X& x = self.cast<X&>();
      py::list operands;
      for (py::handle h : a) operands.append(peer(h));
      py::object h = to_host(x);
      py::object r = h.attr(op)(*operands, **kw);
      if (!writes || r.is(py::reinterpret_borrow<py::object>(py::handle(Py_NotImplemented)))) return r;
      from_host(x, h);
      return inplace ? self : r;
    });
  };
  for (const char* op : S::reads) def_op(op, false);
  for (const char* op : S::writes) def_op(op, true);
  S::template convertible<X>();
  return c;
}

// A std container member as a host attribute, for def_property: reading
// gives its Live view (which keeps the owner alive), assigning copies the
// items (sharing their records), as assigning a host list would.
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
  return live_get<typename default_shape<C>::type>(member);
}

}  // namespace flashpy
