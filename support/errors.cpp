/*
 * Gives the exception types their out-of-line destructors, so that their vtables and type
 * information have one home in the library, and builds the message text of operating-system
 * errors.
 */
#include "support/errors.h"

#include <cstring>

#include "support/os_error.h"
#include "support/pytext.h"

namespace support {

HostError::~HostError() = default;
AttributeError::~AttributeError() = default;
TypeError::~TypeError() = default;
ValueError::~ValueError() = default;
IndexError::~IndexError() = default;
KeyError::~KeyError() = default;
OverflowError::~OverflowError() = default;
OSError::OSError(int error_number_, const std::string& what) : HostError(what), error_number(error_number_) {}
OSError::~OSError() = default;
RuntimeError::~RuntimeError() = default;
WaitStopped::~WaitStopped() = default;
FatalError::~FatalError() = default;

namespace {
// Number 2, text "No such file" and name "a" give "[Errno 2] No such file: 'a'"; number 0 leaves
// out the bracketed part, and no filename leaves out the tail.
std::string os_error_text(int error_number, const std::string& strerror, const std::optional<std::string>& filename) {
  std::string text = error_number ? "[Errno " + std::to_string(error_number) + "] " + strerror : strerror;
  if (filename) text += ": " + py::repr_str(*filename);
  return text;
}
}  // namespace

// The base comes first and reads the parameters while they still hold their text; the moves
// follow.
OSErrorText::OSErrorText(int error_number_, std::string strerror_, std::optional<std::string> filename_)
    : OSError(error_number_, os_error_text(error_number_, strerror_, filename_)),
      strerror(std::move(strerror_)),
      filename(std::move(filename_)) {}
OSErrorText::~OSErrorText() = default;
OSErrorOnFile::OSErrorOnFile(int error_number_, std::string strerror_, std::string filename_)
    : OSErrorText(error_number_, std::move(strerror_), std::move(filename_)) {}
OSErrorOnFile::~OSErrorOnFile() = default;

void throw_os_error(int error_number, const std::string& path) {
  throw OSErrorOnFile(error_number, std::strerror(error_number), path);
}

}  // namespace support
