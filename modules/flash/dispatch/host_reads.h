#pragma once
// What each module function the host calls with a parameter record reads of
// that record when it is not an Args (any host object, read by attribute),
// and what it writes back into it.
#include <span>
#include <string_view>

#include "config/args_fields.h"

namespace torvane {

struct HostReads {
  std::span<const quillet::RequestField> reads;
  std::span<const char* const> writes;
};
// The entry of `function`; an unknown name is a programming error.
const HostReads& HostRecordFields(std::string_view function);

}  // namespace torvane
