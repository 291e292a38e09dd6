#pragma once
// One data member of a bound record as a host attribute: a list, set or map
// of records through member_get and member_set; a shared record (or a list
// of them) through a setter that refuses None, so no later call finds a null
// record; any other as def_readwrite.
//
//   flashpy::bind_member(cls, "tFurtherSecCfg", &HalveryClass::tFurtherSecCfg);
//   flashpy::bind_member(cls, "tProductSel", &SelPrFrMSFCallPara::tProductSel, flashpy::nullable);
//
// `nullable` marks a shared record whose readers check for null (a record
// that starts out absent): the host may set it to None.
#include <memory>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/common/host_lists.h"
#include "python/common/records.h"
#include "support/host_containers.h"

namespace flashpy {

template <class T>
struct is_host_container : std::false_type {};
template <class C>
struct is_host_container<support::Plain<C>> : std::true_type {};
template <class V>
struct is_host_container<support::PlainMap<V>> : std::true_type {};
template <class T>
struct is_host_container<support::RecordList<T>> : std::true_type {};
template <class T>
struct is_host_container<support::RecordMap<T>> : std::true_type {};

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

}  // namespace flashpy
