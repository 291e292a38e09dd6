#pragma once
// Integer fields of a fixed width: values that do not fit are refused, never cut.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// ValueError naming `what` when v lies outside 0..2^bits-1.
uint64_t fit_unsigned(int64_t v, int bits, const char* what);
inline uint8_t fit_u8(int64_t v, const char* what) { return static_cast<uint8_t>(fit_unsigned(v, 8, what)); }
inline uint32_t fit_u32(int64_t v, const char* what) { return static_cast<uint32_t>(fit_unsigned(v, 32, what)); }

// A whole number of 64 signed bits whose sums and products throw
// OverflowError where they would wrap, so a result is always the true one.
class CheckedInt {
 public:
  constexpr CheckedInt(int64_t v = 0) : v_(v) {}  // NOLINT: plain numbers mix in freely
  constexpr int64_t value() const { return v_; }
  friend CheckedInt operator+(CheckedInt a, CheckedInt b);
  friend CheckedInt operator*(CheckedInt a, CheckedInt b);
  friend constexpr bool operator==(CheckedInt, CheckedInt) = default;
  friend constexpr auto operator<=>(CheckedInt, CheckedInt) = default;

 private:
  int64_t v_;
};

// int(text, base) as a CheckedInt; OverflowError beyond 64 signed bits.
CheckedInt parse_checked(std::string_view text, int base = 10);

}  // namespace support
