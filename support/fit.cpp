/*
 * Refuses integers that do not fit: one range check for fields of a given width, and 64-bit sums
 * and products that throw instead of wrapping.
 */
#include "support/fit.h"

#include "support/errors.h"
#include "support/pytext.h"

namespace support {

uint64_t fit_unsigned(int64_t v, int bits, const char* what) {
  // A shift by 64 is undefined, so 64 bits and wider take UINT64_MAX; 8 bits gives 255, and 256 or
  // -1 throws.
  const uint64_t max = bits >= 64 ? UINT64_MAX : ((uint64_t{1} << bits) - 1);
  if (v < 0 || static_cast<uint64_t>(v) > max) {
    throw ValueError(std::string(what) + " out of range for " + std::to_string(bits) + "-bit field: " +
                     std::to_string(v));
  }
  return static_cast<uint64_t>(v);
}

CheckedInt operator+(CheckedInt a, CheckedInt b) {
  int64_t r;
  if (__builtin_add_overflow(a.v_, b.v_, &r))
    throw OverflowError(std::to_string(a.v_) + " + " + std::to_string(b.v_) + " does not fit 64 signed bits");
  return r;
}

CheckedInt operator*(CheckedInt a, CheckedInt b) {
  int64_t r;
  if (__builtin_mul_overflow(a.v_, b.v_, &r))
    throw OverflowError(std::to_string(a.v_) + " * " + std::to_string(b.v_) + " does not fit 64 signed bits");
  return r;
}

CheckedInt parse_checked(std::string_view text, int base) { return py::parse_int(text, base); }

}  // namespace support
