#pragma once
// An external storage goes by its name in a 15-byte field of the agent's
// requests. The name is measured in UTF-8 bytes; a longer one is refused,
// never cut (a cut name would name another storage).
#include <cstddef>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace support {

inline constexpr size_t kExtStorNameMaxLen = 15;

inline bool ext_stor_name_fits(std::string_view name, size_t max = kExtStorNameMaxLen) {
  return name.size() <= max;
}

// The name as it goes into a field of `max` bytes; refused when it does not fit.
inline std::string_view ext_stor_name_field(std::string_view name, size_t max = kExtStorNameMaxLen) {
  if (!ext_stor_name_fits(name, max))
    throw ValueError("external storage name of " + std::to_string(name.size()) + " bytes does not fit " +
                     std::to_string(max));
  return name;
}

}  // namespace support
