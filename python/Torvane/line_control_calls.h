#pragma once
// A line control operation in its line's runtime scope, which starts from
// the record's copy of the runtime and answers it into the record.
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
