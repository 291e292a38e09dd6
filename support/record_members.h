#pragma once
// A record's members, listed once beside the record, and the answer of a
// call's own copy into the record it was taken from: each member the copy
// changed from the value taken with it is written into the held record;
// what another thread set meanwhile on the others stays.
//
// A record lists its members with a function found by argument lookup:
//   constexpr auto RecordMembers(const Cell*) { return support::Members{&Cell::a, &Cell::b}; }
//
// Members compare by value: a pointer to a record that copies duplicate
// (IsCopiedRecord) compares what it points at; any other pointer (a port, a
// host object) is the object it names. A member without a comparison does
// not compile.
#include <concepts>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace support {

template <class... M>
struct Members {
  constexpr explicit Members(M... m) : list(m...) {}
  std::tuple<M...> list;
};

// A record that a copy of its holder duplicates, so that the copy's pointer
// names another object of the same value: specialised beside the record.
template <class T>
struct IsCopiedRecord : std::false_type {};

template <class T>
bool SameValue(const T& a, const T& b);

namespace record_members_detail {

template <class T>
struct pointer : std::false_type {};
template <class T>
struct pointer<std::shared_ptr<T>> : std::true_type {
  using element = T;
};

}  // namespace record_members_detail

template <class T>
bool SameValue(const T& a, const T& b) {
  using record_members_detail::pointer;
  if constexpr (pointer<T>::value) {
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

template <class T>
concept ListedRecord = requires(const T* p) { RecordMembers(p); };

// Each member of `own` that differs from `before` (both copies of `held`,
// taken together) written into `held`.
template <ListedRecord T>
void AnswerChanged(T& held, const T& before, const T& own) {
  std::apply(
      [&](auto... m) {
        ((SameValue(before.*m, own.*m) ? void() : void(held.*m = own.*m)), ...);
      },
      RecordMembers(static_cast<const T*>(nullptr)).list);
}

}  // namespace support
