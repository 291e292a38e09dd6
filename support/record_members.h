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
//
// A plain member is copied with the record and answered by assignment. A
// member with a rule of its own is listed as a row of its kind: answered
// through the host's hook (Through), by appending what the call added
// (Appended), through the record's accessors (Accessed), as a part with its
// own copy and answer (Part), as a nested record of its own (Nested), or
// left with the host's record (HostSide). CopyOf builds a call's own copy
// from the rows, AnswerChanged answers it.
#include <concepts>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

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

template <ListedRecord T>
void CopyInto(T& own, const T& held);
template <ListedRecord T>
void AnswerChanged(T& held, const T& before, const T& own);

namespace rows {

// A member copied with the record and answered by assignment.
template <class P>
struct Plain {
  P m;
  template <class T>
  void copy_in(T& own, const T& held) const {
    own.*m = held.*m;
  }
  template <class T>
  void answer(T& held, const T& before, const T& own) const {
    if (!SameValue(before.*m, own.*m)) held.*m = own.*m;
  }
};

// Answered by hook(held, value): the host's own way of taking it.
template <class P, class Hook>
struct Through : Plain<P> {
  Hook hook;
  template <class T>
  void answer(T& held, const T& before, const T& own) const {
    if (!SameValue(before.*(this->m), own.*(this->m))) hook(held, own.*(this->m));
  }
};

// A shared list: the call's own starts empty; what it added is appended to
// the host's list.
template <class P>
struct Appended {
  P m;
  template <class T>
  void copy_in(T& own, const T&) const {
    own.*m = std::make_shared<typename std::remove_cvref_t<decltype(*(own.*m))>>();
  }
  template <class T>
  void answer(T& held, const T&, const T& own) const {
    if (own.*m && held.*m)
      for (const auto& x : *(own.*m)) (held.*m)->push_back(x);
  }
};

// Read and set through the record's accessors.
template <class Get, class Set>
struct Accessed {
  Get get;
  Set set;
  template <class T>
  void copy_in(T& own, const T& held) const {
    (own.*set)((held.*get)());
  }
  template <class T>
  void answer(T& held, const T& before, const T& own) const {
    auto now = (own.*get)();
    if (!SameValue(now, (before.*get)())) (held.*set)(std::move(now));
  }
};

// A pointer to a part with its own copy (copy(part) -> pointer) and answer
// (answer(own, before, held), all three present).
template <class P, class Copy, class Answer>
struct Part {
  P m;
  Copy copy;
  Answer answer_part;
  template <class T>
  void copy_in(T& own, const T& held) const {
    own.*m = held.*m ? copy(*(held.*m)) : nullptr;
  }
  template <class T>
  void answer(T& held, const T& before, const T& own) const {
    if (own.*m && before.*m && held.*m) answer_part(*(own.*m), *(before.*m), *(held.*m));
  }
};

// A pointer to a record the call copies too: a listed one is copied and
// answered by its rows, another whole. A record the call replaced or
// dropped is answered as that; one the record makes itself (a const
// pointer) is filled in place.
template <class P>
struct Nested {
  P m;
  template <class E>
  static void fill(E& own, const E& held) {
    if constexpr (ListedRecord<E>)
      CopyInto(own, held);
    else
      own = held;
  }
  template <class T>
  void copy_in(T& own, const T& held) const {
    using E = std::remove_cvref_t<decltype(*(held.*m))>;
    constexpr bool made = std::is_const_v<std::remove_reference_t<decltype(own.*m)>>;
    if (!(held.*m)) {
      if constexpr (!made) own.*m = nullptr;
      return;
    }
    if constexpr (made) {
      fill(*(own.*m), *(held.*m));
    } else {
      auto copy = std::make_shared<E>();
      fill(*copy, *(held.*m));
      own.*m = std::move(copy);
    }
  }
  template <class T>
  void answer(T& held, const T& before, const T& own) const {
    const auto &o = own.*m, &b = before.*m;
    auto& h = held.*m;
    if (o && b && h) {
      if constexpr (ListedRecord<std::remove_cvref_t<decltype(*o)>>)
        AnswerChanged(*h, *b, *o);
      else if (!SameValue(*b, *o))
        *h = *o;
    } else if constexpr (!std::is_const_v<std::remove_reference_t<decltype(h)>>) {
      if (!o != !b) h = o;
    }
  }
};

// Copied with the record as it is made, never answered: what stays with the
// host's record.
template <class P>
struct HostSide {
  P m;
  template <class T>
  void copy_in(T&, const T&) const {}
  template <class T>
  void answer(T&, const T&, const T&) const {}
};

template <class R>
constexpr auto row(R r) {
  if constexpr (std::is_member_object_pointer_v<R>)
    return Plain<R>{r};
  else
    return r;
}

}  // namespace rows

template <class P, class Hook>
constexpr auto Through(P m, Hook hook) {
  return rows::Through<P, Hook>{{m}, hook};
}
template <class P>
constexpr auto Appended(P m) {
  return rows::Appended<P>{m};
}
template <class Get, class Set>
constexpr auto Accessed(Get get, Set set) {
  return rows::Accessed<Get, Set>{get, set};
}
template <class P, class Copy, class Answer>
constexpr auto Part(P m, Copy copy, Answer answer) {
  return rows::Part<P, Copy, Answer>{m, copy, answer};
}
template <class P>
constexpr auto Nested(P m) {
  return rows::Nested<P>{m};
}
template <class P>
constexpr auto HostSide(P m) {
  return rows::HostSide<P>{m};
}

// `held`'s listed members copied into `own` (a record as it is made), each
// by its row's rule.
template <ListedRecord T>
void CopyInto(T& own, const T& held) {
  std::apply([&](auto... m) { (rows::row(m).copy_in(own, held), ...); },
             RecordMembers(static_cast<const T*>(nullptr)).list);
}

// A call's own copy of `held`, by its rows.
template <ListedRecord T>
std::shared_ptr<T> CopyOf(const T& held) {
  auto own = std::make_shared<T>();
  CopyInto(*own, held);
  return own;
}

// Each member of `own` that differs from `before` (both copies of `held`,
// taken together) answered into `held` by its row's rule.
template <ListedRecord T>
void AnswerChanged(T& held, const T& before, const T& own) {
  std::apply([&](auto... m) { (rows::row(m).answer(held, before, own), ...); },
             RecordMembers(static_cast<const T*>(nullptr)).list);
}

}  // namespace support
