#pragma once
// The wrap-call dispatcher: one small request of the host run on a claimed
// line, answered through the host's request record.
#include <cstdint>
#include <optional>

#include "flash/dispatch/dispatch.h"

namespace torvane {

int64_t WrapCallMain(WordRequest& request);

// What WrapCallMain answers when the host's object refused the wrap call's
// answer into its record (tWrapCallCtx) once the call ended: the word's
// exception clause (LineExceptError, logged with the trace); none for any
// other refusal.
std::optional<int64_t> WrapCallRefused(const RefusedReply& refused);

}  // namespace torvane
