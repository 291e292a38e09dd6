#pragma once
// One data member of a bound record as a host attribute: a list, set or map
// of records, or a list or set of plain values the host sees live, through
// member_get and member_set; a shared record (or a list of them) through a
// setter that refuses None, so no later call finds a null record; any other
// as def_readwrite.
//
//   flashpy::bind_member(cls, "tFurtherSecCfg", &HalveryClass::tFurtherSecCfg);
//   flashpy::bind_member(cls, "tProductSel", &SelPrFrMSFCallPara::tProductSel, flashpy::nullable);
//   flashpy::bind_member(cls, "dld_size_dict", &DldInfoClass::dld_size_dict, flashpy::as_dict{});
//
// `nullable` marks a shared record whose readers check for null (a record
// that starts out absent): the host may set it to None.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/common/host_lists.h"
#include "python/common/records.h"

namespace flashpy {

// The plain values a bound Live view is seen with.
template <class T>
struct is_live_plain : std::false_type {};
template <>
struct is_live_plain<std::vector<std::string>> : std::true_type {};
template <>
struct is_live_plain<std::vector<uint64_t>> : std::true_type {};
template <>
struct is_live_plain<std::vector<std::pair<std::string, std::string>>> : std::true_type {};
template <>
struct is_live_plain<std::set<std::string>> : std::true_type {};

template <class T>
struct is_host_container : std::bool_constant<is_live_plain<T>::value || is_const_records<T>::value> {};

template <class T>
struct is_shared_record : std::false_type {};
template <class T>
struct is_shared_record<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct is_shared_record<std::vector<std::shared_ptr<T>>> : std::true_type {};

struct nullable_t {};
inline constexpr nullable_t nullable{};

template <class Cls, class Owner, class M>
void bind_member(Cls& cls, const char* name, M Owner::*member) {
  if constexpr (is_host_container<M>::value)
    cls.def_property(name, member_get(member), member_set(member));
  else if constexpr (is_shared_record<M>::value)
    cls.def_property(
        name, [member](const Owner& o) { return o.*member; },
        records([member](Owner& o, M v) { o.*member = std::move(v); }));
  else
    cls.def_readwrite(name, member);
}

template <class Cls, class Owner, class T>
void bind_member(Cls& cls, const char* name, std::shared_ptr<T> Owner::*member, nullable_t) {
  cls.def_readwrite(name, member);
}

// A std container member seen live in the given shape (as_list, as_set, as_dict).
template <class Cls, class Owner, class C, class Shape>
  requires(std::is_empty_v<Shape> && is_std_container<C>::value)
void bind_member(Cls& cls, const char* name, C Owner::*member, Shape) {
  cls.def_property(name, live_get<Shape>(member), live_set<Shape>(member));
}

// A getter of a bound record that returns one of its members: the member
// itself, a std container through its Live view.
template <class Cls, class Owner, class M, class Getter>
void bind_member_getter(Cls& cls, const char* name, M Owner::*member, Getter getter) {
  if constexpr (is_host_container<M>::value)
    cls.def(name, live_get<typename default_shape<M>::type>(member));
  else
    cls.def(name, getter, py::return_value_policy::reference_internal);
}

}  // namespace flashpy
