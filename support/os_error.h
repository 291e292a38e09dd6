#pragma once
// An OSError of a call on a named file: errno, its text and the file's name
// kept apart, as the host's own open() raises it; what() is the host's form
// "[Errno N] text: 'name'".
#include <string>

#include "support/errors.h"

namespace support {

struct FLASH_API OSErrorOnFile : OSError {
  OSErrorOnFile(int error_number, std::string strerror, std::string filename);
  ~OSErrorOnFile() override;
  std::string strerror;
  std::string filename;
};

}  // namespace support
