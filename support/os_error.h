#pragma once
// An OSError as the host's own calls raise it: errno, its text and, for a
// call on a named file, the file's name kept apart; what() is the host's form
// "[Errno N] text" or "[Errno N] text: 'name'" (the text alone for errno 0),
// and the host's OSError is raised from the parts, so that its own text is
// that same form, not a second errno before it.
#include <optional>
#include <string>

#include "support/errors.h"

namespace support {

struct FLASH_API OSErrorText : OSError {
  OSErrorText(int error_number, std::string strerror, std::optional<std::string> filename = std::nullopt);
  ~OSErrorText() override;
  std::string strerror;
  std::optional<std::string> filename;
};

// The error of a call on the file `filename`, as the host's own open() raises it.
struct FLASH_API OSErrorOnFile : OSErrorText {
  OSErrorOnFile(int error_number, std::string strerror, std::string filename);
  ~OSErrorOnFile() override;
};

}  // namespace support
