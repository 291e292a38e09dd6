#pragma once
// A record's members, listed once beside the record: each member's host
// name, the member, and how the host and a call's own copy of the record
// treat it. The host's attributes, the call's copy and its answer are all
// made from the list, found by argument lookup:
//
//   constexpr auto RecordMembers(const Cell*) {
//     using C = Cell;
//     return support::Members{RECORD_MEMBER(C, a), RECORD_MEMBER(C, name, support::read_only)};
//   }
//   static_assert(support::ListsEveryMember<Cell>());
//
// Members are listed in the order the record declares them; the check lays
// the listed members out as the compiler does and compares the size, so a
// member the list leaves out (or lists out of order) fails the build, unless
// it fits wholly into padding the listed members leave.
//
// Uses (none: a value the host reads and sets, the call copies and answers
// by assignment; a member may take one of the call's and one of the host's):
//   read_only     the host reads it only (the record's constructor set it)
//   appended      a shared list: the call's own starts empty, what it added
//                 is appended to the list it was taken from
//   copied        the call only reads it (its own copy of what a pointer names)
//   host_side     stays with the host's record: never copied, never answered
//   nested        a pointer to a listed record, copied and answered by its list
//   nullable      a shared record the host may set to None
//   as_dict       name/value pairs the host sees as a dict
//   as_list       shared records the host sees as a list, live
//   through{n}    answered through the host's own object of the record where
//                 it has one (its attribute n, or its method n when `method`)
//   noted{u, n}   the updates a call notes in this member (an optional list of
//                 argument tuples), handed on in order through the host's own
//                 method n, else the record's own update u
//   part{c}       a pointer to a part with its own copy c
//   bound_apart   the host sees it through a property of its own binding
//   unbound       the record's own state, no host attribute (copied with the
//                 record, answered by assignment)
//
// RECORD_ACCESSED(name, getter, setter, member type) lists a member kept
// behind accessors.
//
// The list's first argument may say how a call takes the host's record
// (TakeAs); none: a call never takes one of its own. Listed is not copied:
// a record with const or atomic members is listed and never copied.
#include <cstddef>
#include <tuple>
#include <type_traits>

namespace support {

struct plain_t {};
struct read_only_t {};
struct appended_t {};
struct copied_t {};
struct host_side_t {};
struct nested_t {};
struct nullable_t {};
struct as_dict_t {};
struct as_list_t {};
struct bound_apart_t {};
struct unbound_t {};
inline constexpr read_only_t read_only{};
inline constexpr appended_t appended{};
inline constexpr copied_t copied{};
inline constexpr host_side_t host_side{};
inline constexpr nested_t nested{};
inline constexpr nullable_t nullable{};
inline constexpr as_dict_t as_dict{};
inline constexpr as_list_t as_list{};
inline constexpr bound_apart_t bound_apart{};
inline constexpr unbound_t unbound{};

struct through {
  const char* name;
  bool method = false;
};
template <class Update>
struct noted {
  Update update;
  const char* name;
};
template <class Copy>
struct part {
  Copy copy;
};
// Spelt out for compilers without deduction for aggregates.
template <class Update>
noted(Update, const char*) -> noted<Update>;
template <class Copy>
part(Copy) -> part<Copy>;

template <class T, class M, class... Use>
struct Member {
  using record = T;
  using type = M;
  const char* name;
  M T::*ptr;
  std::tuple<Use...> uses{};
  template <class U>
  static constexpr bool has = (std::is_same_v<U, Use> || ...);
};

// A member behind accessors; `Held` is the member's own type, for the check.
template <class Held, class Get, class Set>
struct Accessor {
  using type = Held;
  const char* name;
  Get get;
  Set set;
};

enum class TakeAs {
  none,    // the host's record itself
  copied,  // the call's own copy, answered by the list
  read,    // the call's own copy, never answered
};

template <class... M>
struct Members {
  constexpr explicit Members(M... m) : list(m...) {}
  constexpr explicit Members(TakeAs t, M... m) : take_as(t), list(m...) {}
  TakeAs take_as = TakeAs::none;
  std::tuple<M...> list;
};
template <class... M>
Members(TakeAs, M...) -> Members<M...>;

template <class T>
concept Listed = requires(const T* p) { RecordMembers(p); };

template <class T>
constexpr auto MembersOf() {
  return RecordMembers(static_cast<const T*>(nullptr));
}

// How a call takes the host's record of type T.
template <class T>
constexpr TakeAs TakenAs() {
  if constexpr (Listed<T>)
    return MembersOf<T>().take_as;
  else
    return TakeAs::none;
}

namespace member_list_detail {

constexpr size_t align_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

template <class... M>
constexpr size_t laid_out(size_t start, const std::tuple<M...>&) {
  size_t off = start;
  ((off = align_up(off, alignof(typename M::type)) + sizeof(typename M::type)), ...);
  return off;
}

}  // namespace member_list_detail

// Whether T's members (after those of `Base`, or T's virtual table where it
// has one) are exactly the listed ones, in order.
template <class T, class Base = void>
constexpr bool ListsEveryMember() {
  size_t start = 0;
  if constexpr (!std::is_void_v<Base>)
    start = sizeof(Base);
  else if constexpr (std::is_polymorphic_v<T>)
    start = sizeof(void*);
  using member_list_detail::align_up;
  return align_up(member_list_detail::laid_out(start, MembersOf<T>().list), alignof(T)) == sizeof(T);
}

template <class T, class M, class... Use>
constexpr Member<T, M, Use...> MakeMember(const char* name, M T::*ptr, Use... use) {
  return {name, ptr, {use...}};
}

}  // namespace support

#define RECORD_MEMBER(C, m, ...) ::support::MakeMember<C, decltype(C::m)>(#m, &C::m __VA_OPT__(, ) __VA_ARGS__)
#define RECORD_ACCESSED(name, get, set, held) \
  ::support::Accessor<held, decltype(get), decltype(set)> { name, get, set }
