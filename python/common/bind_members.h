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
    std::is_same_v<T, std::set<std::string>> || is_const_records<T>::value;

namespace members_detail {

template <class T>
struct is_atomic : std::false_type {};
template <class T>
struct is_atomic<std::atomic<T>> : std::true_type {};

// Whether the list makes the member's attribute.
template <class L>
constexpr bool bound_here = !L::template has<support::bound_apart_t> && !L::template has<support::unbound_t>;

template <class Cls, class T, class M, class... U>
void def_member(Cls& cls, const support::Member<T, M, U...>& m) {
  using L = support::Member<T, M, U...>;
  using O = typename Cls::type;  // the bound class: T or a class derived from it
  const auto p = m.ptr;
  constexpr bool ro = L::template has<support::read_only_t>;
  using V = std::remove_const_t<M>;
  if constexpr (!bound_here<L>) {
    return;
  } else if constexpr (std::is_same_v<V, support::Bytes>) {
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

template <class Cls, class H, class Get, class Set>
void def_member(Cls&, const support::Accessor<H, Get, Set>&) {}

// A member the host reads and sets through `bind(cls, name, member)`.
template <class Cls, class Bind, class T, class M, class... U>
void def_member_by(Cls& cls, const Bind& bind, const support::Member<T, M, U...>& m) {
  if constexpr (bound_here<support::Member<T, M, U...>>) bind(cls, m.name, m.ptr);
}
template <class Cls, class Bind, class H, class Get, class Set>
void def_member_by(Cls&, const Bind&, const support::Accessor<H, Get, Set>&) {}

}  // namespace members_detail

// Every listed member of the class's record (or of the record T it derives
// from, for a base's members) as its host attribute.
template <class T = void, class Cls>
Cls& def_members(Cls& cls) {
  using R = std::conditional_t<std::is_void_v<T>, typename Cls::type, T>;
  std::apply([&](const auto&... m) { (members_detail::def_member(cls, m), ...); }, support::MembersOf<R>().list);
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
  using T = typename Cls::type;
  std::apply([&](const auto&... m) { (members_detail::def_member_by(cls, bind, m), ...); },
             support::MembersOf<T>().list);
  return cls;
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
