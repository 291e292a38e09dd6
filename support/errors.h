#pragma once
// Exceptions that mirror the host's own; the bindings translate each to the
// host type of the same name.
#include <stdexcept>
#include <string>

#define FLASH_API __attribute__((visibility("default")))

namespace support {

struct FLASH_API HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
  ~HostError() override;
};
struct FLASH_API AttributeError : HostError {
  using HostError::HostError;
  ~AttributeError() override;
};
struct FLASH_API TypeError : HostError {
  using HostError::HostError;
  ~TypeError() override;
};
struct FLASH_API ValueError : HostError {
  using HostError::HostError;
  ~ValueError() override;
};
struct FLASH_API IndexError : HostError {
  using HostError::HostError;
  ~IndexError() override;
};
struct FLASH_API KeyError : HostError {
  using HostError::HostError;
  ~KeyError() override;
};
struct FLASH_API OverflowError : HostError {
  using HostError::HostError;
  ~OverflowError() override;
};
// File and operating-system errors; `error_number` is errno (0 when unknown).
struct FLASH_API OSError : HostError {
  OSError(int error_number, const std::string& what);
  ~OSError() override;
  int error_number;
};
using FileError = OSError;
struct FLASH_API RuntimeError : HostError {
  using HostError::HostError;
  ~RuntimeError() override;
};
// A wait for a lock of the system stopped by the host's interruption or end.
struct FLASH_API WaitStopped : RuntimeError {
  using RuntimeError::RuntimeError;
  ~WaitStopped() override;
};
struct FLASH_API FatalError : RuntimeError {
  using RuntimeError::RuntimeError;
  ~FatalError() override;
};

// OSError for errno with the host's message form "[Errno N] text: 'path'".
[[noreturn]] void throw_os_error(int error_number, const std::string& path);

}  // namespace support
