#pragma once
// A line manager's methods and members as host operations on the class that
// holds it: `get(s)` reaches the manager from the holder `s`.
#include <utility>

#include "python/common/host_gil.h"

namespace flashpy {

// `get(s).*f` with the host's arguments, without the GIL when `Free`.
template <bool Free, class H, class R, class... A, class Get, class F>
auto manager_call(Get get, F f) {
  return [get, f](H& s, A... a) -> R {
    auto run = [&]() -> R { return (get(s).*f)(std::forward<A>(a)...); };
    if constexpr (Free) return flashpy::without_gil(run); else return run();
  };
}
template <bool Free, class H, class Get, class M, class R, class... A>
auto manager_op(Get get, R (M::*f)(A...)) { return manager_call<Free, H, R, A...>(get, f); }
template <bool Free, class H, class Get, class M, class R, class... A>
auto manager_op(Get get, R (M::*f)(A...) const) { return manager_call<Free, H, R, A...>(get, f); }

// A member's value now (an atomic one loaded).
template <class H, class Get, class P>
auto manager_field(Get get, P p) {
  return [get, p](H& s) {
    const auto& v = get(s).*p;
    if constexpr (requires { v.load(); }) return v.load(); else return v;
  };
}

}  // namespace flashpy
