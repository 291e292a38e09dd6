#pragma once
// Integer fields of a fixed width: values that do not fit are refused, never cut.
#include <cstdint>
#include <string>

namespace support {

// ValueError naming `what` when v lies outside 0..2^bits-1.
uint64_t fit_unsigned(int64_t v, int bits, const char* what);
inline uint8_t fit_u8(int64_t v, const char* what) { return static_cast<uint8_t>(fit_unsigned(v, 8, what)); }
inline uint32_t fit_u32(int64_t v, const char* what) { return static_cast<uint32_t>(fit_unsigned(v, 32, what)); }

}  // namespace support
