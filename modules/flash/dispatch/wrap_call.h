#pragma once
// The wrap-call dispatcher: one small request of the host run on a claimed
// line, answered through the host's request record.
#include <cstdint>

#include "support/host_args.h"

namespace torvane {

// The line number set on a request that carries none.
inline constexpr int64_t WrapCallNoLineId = 4294967295LL;

int64_t WrapCallMain(support::HostArgs& cmdargs);

}  // namespace torvane
