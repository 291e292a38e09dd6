#pragma once
// Members of records compare by value: a pointer to a record that copies of
// its holder duplicate (IsCopiedRecord) compares what it points at; any
// other pointer (a port, a shared object) is the object it names. A list of
// records its holder's copies share unchanged (pointers to const) compares
// the records. A member without a comparison does not compile.
#include <algorithm>
#include <concepts>
#include <memory>
#include <type_traits>
#include <vector>

namespace support {

// A record that a copy of its holder duplicates, so that the copy's pointer
// names another object of the same value: specialised beside the record.
template <class T>
struct IsCopiedRecord : std::false_type {};

template <class T>
bool SameValue(const T& a, const T& b);

namespace same_value_detail {

template <class T>
struct pointer : std::false_type {};
template <class T>
struct pointer<std::shared_ptr<T>> : std::true_type {
  using element = T;
};
template <class T>
struct shared_list : std::false_type {};
template <class T>
struct shared_list<std::vector<std::shared_ptr<const T>>> : std::true_type {};

}  // namespace same_value_detail

template <class T>
bool SameValue(const T& a, const T& b) {
  using same_value_detail::pointer;
  if constexpr (same_value_detail::shared_list<T>::value) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x == y || (x && y && *x == *y); });
  } else if constexpr (pointer<T>::value) {
    using E = typename pointer<T>::element;
    if (a == b) return true;
    if constexpr (IsCopiedRecord<std::remove_const_t<E>>::value)
      return a && b && SameValue<std::remove_const_t<E>>(*a, *b);
    else
      return false;
  } else {
    static_assert(std::equality_comparable<T>, "a record member compares by value");
    return a == b;
  }
}

}  // namespace support
