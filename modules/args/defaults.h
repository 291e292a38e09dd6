#pragma once
// Defaults that more than one record or manager starts from.
#include <cstdint>

namespace args {

// Size of the AP flash, in bytes, when the configuration gives none.
inline constexpr int64_t kDefaultApFlashSize = 0x400000;
// Boot-ROM preamble attempts before a sync gives up, when none is configured.
inline constexpr int64_t kDefaultMaxPreambleCnt = 16;

}  // namespace args
