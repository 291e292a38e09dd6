#pragma once
// The host attributes of a listed record (support/member_list.h), each
// member's made by its type and its uses:
//
//   flashpy::def_members(flashpy::class_<Cell>(m, "Cell").def(py::init<>()));
//
// A shared record (or a list of them) refuses None unless nullable, so no
// later call finds a null record. A member bound apart or kept behind
// accessors is left to its binding.
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "args/trans_para.h"
#include "python/common/dld_images.h"
#include "python/common/host_frames.h"
#include "python/common/host_lists.h"
#include "python/common/py_bytes.h"
#include "python/common/records.h"
#include "support/bytes.h"
#include "support/member_list.h"

namespace flashpy {

// The containers the host sees through a bound Live view.
template <class T>
constexpr bool is_host_container =
    std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::vector<uint64_t>> ||
    std::is_same_v<T, std::vector<std::pair<std::string, std::string>>> ||
    std::is_same_v<T, std::set<std::string>> || const_records<T>;

namespace members_detail {

template <class T>
struct is_atomic : std::false_type {};
template <class T>
struct is_atomic<std::atomic<T>> : std::true_type {};

// Whether the list makes the member's attribute (an accessor's is its binding's).
template <class L>
constexpr bool bound_here = false;
template <class T, class M, class... U>
constexpr bool bound_here<support::Member<T, M, U...>> =
    !support::Member<T, M, U...>::template has<support::bound_apart_t> &&
    !support::Member<T, M, U...>::template has<support::unbound_t>;

template <class Cls, class T, class M, class... U>
void def_member(Cls& cls, const support::Member<T, M, U...>& m) {
  using L = support::Member<T, M, U...>;
  using O = typename Cls::type;  // the bound class: T or a class derived from it
  const auto p = m.ptr;
  constexpr bool ro = L::template has<support::read_only_t>;
  using V = std::remove_const_t<M>;
  if constexpr (std::is_same_v<V, support::Bytes>) {
    auto get = [p](const O& c) { return to_pybytes(c.*p); };
    if constexpr (ro)
      cls.def_property_readonly(m.name, get);
    else
      cls.def_property(m.name, get, [p](O& c, const pybind11::bytes& b) { c.*p = to_bytes(b); });
  } else if constexpr (std::is_same_v<V, std::optional<support::Bytes>>) {
    auto get = [p](const O& c) { return opt_pybytes(c.*p); };
    if constexpr (ro)
      cls.def_property_readonly(m.name, get);
    else
      cls.def_property(m.name, get, [p](O& c, const pybind11::object& v) { c.*p = opt_to_bytes(v); });
  } else if constexpr (is_atomic<V>::value) {
    static_assert(ro, "an atomic member is read only");
    cls.def_property_readonly(m.name, [p](const O& c) { return (c.*p).load(); });
  } else if constexpr (std::is_same_v<V, download::DldImagePtr>) {
    static_assert(ro, "an image descriptor member is read only");
    cls.def_property_readonly(m.name, [p](const O& c) { return image_object(c.*p); });
  } else if constexpr (std::is_same_v<V, args::Frame>) {
    cls.def_property(m.name, frame_get(p), frame_set(p));
  } else if constexpr (ro || std::is_const_v<M>) {
    cls.def_readonly(m.name, p);
  } else if constexpr (L::template has<support::as_dict_t>) {
    cls.def_property(m.name, live_get<as_dict>(p), live_set<as_dict>(p));
  } else if constexpr (L::template has<support::as_list_t> || is_host_container<V>) {
    using S = typename default_shape<V>::type;
    cls.def_property(m.name, live_get<S>(p), live_set<S>(p));
  } else if constexpr (Pointing<V> && !L::template has<support::nullable_t>) {
    cls.def_property(m.name, [p](const T& o) { return o.*p; }, records([p](T& o, V v) { o.*p = std::move(v); }));
  } else {
    cls.def_readwrite(m.name, p);
  }
}

// bind(cls, member) for each listed member of R the list binds.
template <class R, class Cls, class Bind>
void each_member(Cls& cls, const Bind& bind) {
  const auto one = [&](const auto& m) {
    if constexpr (bound_here<std::decay_t<decltype(m)>>) bind(cls, m);
  };
  std::apply([&](const auto&... m) { (one(m), ...); }, support::MembersOf<R>().list);
}

}  // namespace members_detail

// Every listed member of the class's record (or of the record T it derives
// from, for a base's members) as its host attribute.
template <class T = void, class Cls>
Cls& def_members(Cls& cls) {
  using R = std::conditional_t<std::is_void_v<T>, typename Cls::type, T>;
  members_detail::each_member<R>(cls, [](Cls& c, const auto& m) { members_detail::def_member(c, m); });
  return cls;
}
template <class T = void, class Cls>
  requires(!std::is_lvalue_reference_v<Cls>)
Cls def_members(Cls&& cls) {
  def_members<T>(cls);
  return std::move(cls);
}

// The same for a record whose host attributes are a view of its own: each
// member's as `bind(cls, name, member)` makes it.
template <class Cls, class Bind>
Cls& def_members(Cls& cls, const Bind& bind) {
  members_detail::each_member<typename Cls::type>(cls, [&](Cls& c, const auto& m) { bind(c, m.name, m.ptr); });
  return cls;
}

namespace copies_detail {

template <class T>
const T& value_of(const T& v) {
  return v;
}
template <class T>
const T& value_of(const std::shared_ptr<T>& p) {
  return *p;
}

// A copy of `self` holding `value`: of the record's own type (also for a host
// object the record's conversion took), or of the host's kind derived from it
// (made as copy.copy makes one, without its __init__); the host's own
// attributes follow, deep-copied with `memo` for a deep copy.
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
  if (py::object own = py::getattr(self, "__dict__", py::none()); !own.is_none() && py::len(own) > 0) {
    if (!memo.is_none()) own = py::module_::import("copy").attr("deepcopy")(own, memo);
    out.attr("__dict__").attr("update")(own);
  }
  return out;
}

}  // namespace copies_detail

// copy.copy and copy.deepcopy for a record: `shallow(t)` and `deep(t, memo)`
// give the C++ copies (a value or a shared_ptr); the host's own attributes and
// kind are kept.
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

// The same for a record whose C++ copy is deep once the shared records it
// holds are copies of its own (owned_copy).
template <class Cls>
Cls def_copies(Cls c) {
  using T = typename Cls::type;
  return def_copies(
      std::move(c), [](const T& t) { return owned_copy(t); }, [](const T& t, py::handle) { return owned_copy(t); });
}

// A listed record's class as the host copies it: its members' attributes and
// copy.copy and copy.deepcopy (def_copies: owned_copy unless `shallow, deep`).
template <class T, class... Opts, class... Copies>
flashpy::class_<T, Opts...> listed(pybind11::handle scope, const char* name, Copies... copies) {
  return def_copies(def_members(flashpy::class_<T, Opts...>(scope, name)), std::move(copies)...);
}
// The same made by T().
//   flashpy::record<Cell, std::shared_ptr<Cell>>(m, "Cell").def("Reset", &Cell::Reset);
template <class T, class... Opts, class... Copies>
flashpy::class_<T, Opts...> record(pybind11::handle scope, const char* name, Copies... copies) {
  auto cls = listed<T, Opts...>(scope, name, std::move(copies)...);
  cls.def(pybind11::init<>());
  return cls;
}

}  // namespace flashpy
