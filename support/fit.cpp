#include "support/fit.h"

#include "support/errors.h"

namespace support {

uint64_t fit_unsigned(int64_t v, int bits, const char* what) {
  const uint64_t max = bits >= 64 ? UINT64_MAX : ((uint64_t{1} << bits) - 1);
  if (v < 0 || static_cast<uint64_t>(v) > max) {
    throw ValueError(std::string(what) + " out of range for " + std::to_string(bits) + "-bit field: " +
                     std::to_string(v));
  }
  return static_cast<uint64_t>(v);
}

}  // namespace support
