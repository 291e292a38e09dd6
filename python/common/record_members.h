#pragma once
// A call's own copy of a listed record and its answer: only the members the
// copy changed are written back, so what another thread set meanwhile on
// the others stays. Each member's use (support/member_list.h) picks its row.
//
// A record whose module makes its deep copy names it (the rows still answer):
//   constexpr auto RecordCopy(const Cell*) { return &Cell::DeepCopy; }
//
// A row naming an object (a list, a part, a nested record) answers into the
// object it named at the copy, even where the host has put another there.
#include <concepts>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/member_list.h"
#include "support/same_value.h"

namespace flashpy {

using support::Members;

template <class T>
concept SelfCopied = requires(const T* p, const T& t) {
  { (t.*RecordCopy(p))() } -> std::same_as<std::shared_ptr<T>>;
};

// The objects a copy was taken from, one per row (none for a value), with
// their own rows' where listed.
struct Origin {
  std::shared_ptr<const void> object;
  std::vector<Origin> rows;
};

// The host's object a record was read from (none: the record's own).
using HostKept = std::shared_ptr<const void>;

template <support::Listed T>
void CopyInto(T& own, const T& held);
template <support::Listed T>
std::shared_ptr<T> CopyOf(const T& held);
template <support::Listed T>
Origin OriginOf(const T& held, const HostKept& host = nullptr);
template <support::Listed T>
void AnswerChanged(T& held, const T& before, const T& own, const Origin& origin);
template <support::Listed T>
void AnswerChanged(T& held, const T& before, const T& own);
// Where the host made `held` of a class of its own, its object; else none.
// A value answered through such an object: its attribute `by.name` set, or
// its method called (always for several values); false where there is none.
// Both defined where the host's objects are known (record_rows.h).
template <class T>
HostKept host_kept(const T& held);
template <class... V>
bool by_host(const HostKept& host, const support::through& by, const V&... v);

namespace rows {

template <class T>
bool same(const T& a, const T& b) {
  using support::SameValue;
  return SameValue(a, b);
}

// The object a pointer row named at the copy, as its type.
template <class Ptr>
auto named(const Origin& o) {
  using E = typename std::remove_cvref_t<Ptr>::element_type;
  return std::const_pointer_cast<std::remove_const_t<E>>(std::static_pointer_cast<const E>(o.object));
}

template <class P>
struct Naming {
  P m;
  template <class T>
  Origin origin(const T& held, const HostKept&) const {
    return {held.*m, {}};
  }
};

// A member copied with the record and answered by assignment; one `copied`
// only read (a pointer: the call's own copy of the record), never answered;
// one `host_side` stays with the host's record: never copied nor answered.
template <class P, class Use = support::plain_t>
struct Plain {
  P m;
  template <class T>
  void copy_in(T& own, const T& held) const {
    const auto& h = held.*m;
    if constexpr (std::is_same_v<Use, support::host_side_t>)
      return;
    else if constexpr (requires { typename std::remove_cvref_t<decltype(h)>::element_type; } &&
                       std::is_same_v<Use, support::copied_t>)
      own.*m = h ? std::make_shared<std::remove_cvref_t<decltype(*h)>>(*h) : nullptr;
    else
      own.*m = h;
  }
  template <class T>
  void answer(T& held, const T& before, const T& own, const Origin&) const {
    if constexpr (std::is_same_v<Use, support::plain_t>)
      if (!same(before.*m, own.*m)) held.*m = own.*m;
  }
};

// A shared list: the call's own starts empty; what it added is appended to
// the list held at the copy.
template <class P>
struct Appended : Naming<P> {
  template <class T>
  void copy_in(T& own, const T&) const {
    own.*(this->m) = std::make_shared<typename std::remove_cvref_t<decltype(*(own.*(this->m)))>>();
  }
  template <class T>
  void answer(T&, const T&, const T& own, const Origin& origin) const {
    auto list = named<decltype(own.*(this->m))>(origin);
    if (own.*(this->m) && list)
      for (const auto& x : *(own.*(this->m))) list->push_back(x);
  }
};

template <class Get, class Set>
struct Accessed {
  Get get;
  Set set;
  template <class T>
  void copy_in(T& own, const T& held) const {
    (own.*set)((held.*get)());
  }
  template <class T>
  void answer(T& held, const T& before, const T& own, const Origin&) const {
    auto now = (own.*get)();
    if (!same(now, (before.*get)())) (held.*set)(std::move(now));
  }
};

// A part with its own copy (copy(part) -> pointer) and answer
// (AnswerPart(own, before, part), found by the part's type).
template <class P, class Copy>
struct Part : Naming<P> {
  Copy copy;
  template <class T>
  void copy_in(T& own, const T& held) const {
    own.*(this->m) = held.*(this->m) ? copy(*(held.*(this->m))) : nullptr;
  }
  template <class T>
  void answer(T&, const T& before, const T& own, const Origin& origin) const {
    const auto &o = own.*(this->m), &b = before.*(this->m);
    auto part = named<decltype(o)>(origin);
    if (o && b && part) AnswerPart(*o, *b, *part);
  }
};

// A pointer to a record copied too, by its list; answered by its list, or
// whole where it lists none (in a record making its own copy). One the call
// replaced or dropped is answered as that; one the record makes itself (a
// const pointer) is answered in place.
template <class P>
struct Nested : Naming<P> {
  template <class T>
  Origin origin(const T& held, const HostKept&) const {
    const auto& h = held.*(this->m);
    Origin o{h, {}};
    if constexpr (support::Listed<std::remove_cvref_t<decltype(*h)>>)
      if (h) o.rows = OriginOf(*h).rows;
    return o;
  }
  template <class T>
  void copy_in(T& own, const T& held) const {
    const auto& h = held.*(this->m);
    own.*(this->m) = h ? CopyOf(*h) : nullptr;
  }
  template <class T>
  void answer(T& held, const T& before, const T& own, const Origin& origin) const {
    const auto m = this->m;
    const auto &o = own.*m, &b = before.*m;
    auto& h = held.*m;
    if (o && b) {
      auto target = named<decltype(o)>(origin);
      if (!target) return;
      if constexpr (support::Listed<std::remove_cvref_t<decltype(*o)>>)
        AnswerChanged(*target, *b, *o, origin);
      else if (!same(*b, *o))
        *target = *o;
    } else if constexpr (!std::is_const_v<std::remove_reference_t<decltype(h)>>) {
      if (!o != !b) h = o;
    }
  }
};

// A row answering through the host's object: the one the record was read
// from, else the record's own where the host made it of its own class.
struct ByHost {
  template <class T>
  Origin origin(const T& held, const HostKept& host) const {
    return {host ? host : host_kept(held), {}};
  }
};

// Answered through the host's own object of the record (a host subclass's
// setter or property) where it has one; else assigned.
template <class P>
struct Hosted : Plain<P>, ByHost {
  support::through by;
  template <class T>
  void answer(T& held, const T& before, const T& own, const Origin& origin) const {
    const auto m = this->m;
    if (!same(before.*m, own.*m) && !by_host(origin.object, by, own.*m)) held.*m = own.*m;
  }
};

// The updates a call notes (an optional list of argument tuples), handed on
// in order through the host's own object, else by the record's `update`.
// The members they change are only the call's reading (copied).
template <class P, class Update>
struct Replayed : ByHost {
  P m;
  support::noted<Update> by;
  template <class T>
  void copy_in(T& own, const T&) const {
    (own.*m).emplace();
  }
  template <class T>
  void answer(T& held, const T&, const T& own, const Origin& origin) const {
    if (!(own.*m)) return;
    for (const auto& entry : *(own.*m))
      std::apply(
          [&](const auto&... a) {
            if (!by_host(origin.object, {by.name, true}, a...)) (held.*by.update)(a...);
          },
          entry);
  }
};

// The record as its one row (one that keeps its members to itself).
struct Whole {
  template <class T>
  void copy_in(T& own, const T& held) const {
    own = held;
  }
  template <class T>
  void answer(T& held, const T& before, const T& own, const Origin&) const {
    if (!same(before, own)) held = own;
  }
};

// The row of a member's use (a use of the host's alone makes none).
template <class P>
constexpr auto make(P p, support::appended_t) {
  return Appended<P>{{p}};
}
template <class P, class U>
  requires std::same_as<U, support::copied_t> || std::same_as<U, support::host_side_t>
constexpr auto make(P p, U) {
  return Plain<P, U>{p};
}
template <class P>
constexpr auto make(P p, support::nested_t) {
  return Nested<P>{{p}};
}
template <class P, class Copy>
constexpr auto make(P p, support::part<Copy> u) {
  return Part<P, Copy>{{p}, u.copy};
}
template <class P>
constexpr auto make(P p, support::through u) {
  return Hosted<P>{{p}, {}, u};
}
template <class P, class Update>
constexpr auto make(P p, support::noted<Update> u) {
  return Replayed<P, Update>{{}, p, u};
}

// The row of a member's first use that makes one, else a plain one.
template <class P>
constexpr auto use_row(P p) {
  return Plain<P>{p};
}
template <class P, class U, class... R>
constexpr auto use_row(P p, const U& u, const R&... r) {
  if constexpr (requires { make(p, u); })
    return make(p, u);
  else
    return use_row(p, r...);
}

// A listed row as it is; a member by its uses.
template <class R>
constexpr auto row(R r) {
  return r;
}
template <class T, class M, class... U>
constexpr auto row(const support::Member<T, M, U...>& m) {
  return std::apply([&](const auto&... u) { return use_row(m.ptr, u...); }, m.uses);
}
template <class H, class Get, class Set>
constexpr auto row(const support::Accessor<H, Get, Set>& a) {
  return Accessed<Get, Set>{a.get, a.set};
}

}  // namespace rows

inline constexpr rows::Whole Whole{};

// `held`'s members copied into `own` (a record as it is made) by their rows.
template <support::Listed T>
void CopyInto(T& own, const T& held) {
  static_assert(!SelfCopied<T>, "a record making its own copy is copied by CopyOf");
  std::apply([&](auto... m) { (rows::row(m).copy_in(own, held), ...); }, support::MembersOf<T>().list);
}

template <support::Listed T>
std::shared_ptr<T> CopyOf(const T& held) {
  if constexpr (SelfCopied<T>) {
    return (held.*RecordCopy(static_cast<const T*>(nullptr)))();
  } else {
    auto own = std::make_shared<T>();
    CopyInto(*own, held);
    return own;
  }
}

// `host`: the host's object `held` was read from.
template <support::Listed T>
Origin OriginOf(const T& held, const HostKept& host) {
  Origin out;
  const auto origin = [&](const auto& r) -> Origin {
    if constexpr (requires { r.origin(held, host); }) return r.origin(held, host);
    return {};
  };
  std::apply([&](auto... m) { (out.rows.push_back(origin(rows::row(m))), ...); }, support::MembersOf<T>().list);
  return out;
}

// Each member of `own` that differs from `before` (both copies of `held`,
// taken with `origin`) answered into `held`.
template <support::Listed T>
void AnswerChanged(T& held, const T& before, const T& own, const Origin& origin) {
  size_t i = 0;
  std::apply([&](auto... m) { (rows::row(m).answer(held, before, own, origin.rows.at(i++)), ...); },
             support::MembersOf<T>().list);
}

// A call's copy of a held record, as taken, and the objects it was taken
// from, noted before the copy runs (host code the copy runs may put others
// in their place).
template <support::Listed T>
struct Taken {
  std::shared_ptr<T> own;
  std::shared_ptr<const T> before;
  Origin origin;
};
template <support::Listed T>
Taken<T> Take(const T& held, const HostKept& host = nullptr) {
  Origin origin = OriginOf(held, host);
  auto own = CopyOf(held);
  std::shared_ptr<const T> before = CopyOf(*own);
  return {std::move(own), std::move(before), std::move(origin)};
}
template <support::Listed T>
void Answer(T& held, const Taken<T>& taken) {
  AnswerChanged(held, *taken.before, *taken.own, taken.origin);
}

// The same where `held` still names the objects it named at the copy.
template <support::Listed T>
void AnswerChanged(T& held, const T& before, const T& own) {
  AnswerChanged(held, before, own, OriginOf(held));
}

// The record a member names: by pointer, or by each item of a list of them.
template <class M>
struct pointee {};
template <class T>
struct pointee<std::shared_ptr<T>> {
  using type = T;
  static constexpr bool list = false;
};
template <class T>
struct pointee<std::vector<std::shared_ptr<T>>> {
  using type = T;
  static constexpr bool list = true;
};
template <class M>
concept Pointing = requires { typename pointee<M>::type; };

template <class T>
inline constexpr bool own_copy = support::TakenAs<T>() == support::TakeAs::copied;

}  // namespace flashpy
