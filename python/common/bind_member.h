#pragma once
// One data member of a bound record as a host attribute: a list, set or map
// of records through member_get and member_set, any other as def_readwrite.
#include <pybind11/pybind11.h>

#include "python/common/host_lists.h"
#include "support/host_containers.h"

namespace flashpy {

template <class T>
struct is_host_container : std::false_type {};
template <class C>
struct is_host_container<support::Plain<C>> : std::true_type {};
template <class T>
struct is_host_container<support::RecordList<T>> : std::true_type {};
template <class T>
struct is_host_container<support::RecordMap<T>> : std::true_type {};

template <class Cls, class Owner, class M>
void bind_member(Cls& cls, const char* name, M Owner::*member) {
  if constexpr (is_host_container<M>::value)
    cls.def_property(name, member_get(member), member_set(member));
  else
    cls.def_readwrite(name, member);
}

}  // namespace flashpy
