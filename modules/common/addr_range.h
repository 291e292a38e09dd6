#pragma once
// A range of the chip's address map as a word names it: its start and length
// as the host gave them, its end computed wide, so no rule that reads the
// range sums in a type that wraps.
#include <cstdint>

namespace tessary {

// One past the highest 32-bit address.
inline constexpr int64_t kAddrSpaceEnd = int64_t{1} << 32;

class AddrRange {
 public:
  using Wide = __int128;

  AddrRange(int64_t start, int64_t len) : start_(start), len_(len), end_(Wide(start) + len) {}

  int64_t start() const { return start_; }
  int64_t len() const { return len_; }
  // The first address after the range, exact for any start and length.
  Wide end() const { return end_; }
  // Start and length not negative, the end at most 2^32.
  bool in_space() const { return start_ >= 0 && len_ >= 0 && end_ <= kAddrSpaceEnd; }

 private:
  int64_t start_;
  int64_t len_;
  Wide end_;
};

}  // namespace tessary
