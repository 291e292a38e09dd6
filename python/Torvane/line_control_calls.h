#pragma once
// The line control's operations on a host's record: each call runs in a
// runtime scope of its line that starts from the record's copy of the
// line's runtime and answers it into the record when the call ends.
#include <utility>

#include "flash/lines/line_control.h"

namespace flashpy {

template <class R, class Rec, class... A>
auto with_runtime(R (torvane::LineControl::*f)(Rec, A...)) {
  return [f](torvane::LineControl& lc, args::Args& a, A... x) -> R {
    const torvane::LineRuntimeScope scope(lc.Line(), &a);
    return (lc.*f)(a, std::forward<A>(x)...);
  };
}

}  // namespace flashpy
