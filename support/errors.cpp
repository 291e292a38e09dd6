#include "support/errors.h"

#include <cstring>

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
FatalError::~FatalError() = default;

void throw_os_error(int error_number, const std::string& path) {
  throw OSError(error_number,
                "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": '" + path + "'");
}

}  // namespace support
