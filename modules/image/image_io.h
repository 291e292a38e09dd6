#pragma once
// File access of the image module. Configured paths may use either
// separator; they are opened in their native form.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/bytes.h"
#include "support/fd.h"

namespace image {

std::string FsPath(const std::string& configured);
// `native_path` open for reading as a regular file; none when it cannot be
// (no such file, a directory, no access), without waiting on a pipe or a device.
std::optional<support::Fd> OpenFile(const std::string& native_path);
// True when `native_path` can be opened for reading as a file.
bool CanOpen(const std::string& native_path);
// Appends the whole file at `native_path` to `out`; false when it cannot be
// opened as a file (a directory, no access). A failing read throws OSError.
bool ReadOpenable(const std::string& native_path, support::Bytes& out);
// Reads a header file (configured path, known to exist) into `out`:
// FileNotExistErr when it cannot be opened, FileCheckErr (with an error line)
// when it is shorter than a header or lacks the patch bytes it announces.
int64_t ReadHeaderFile(const std::string& path, support::Bytes& out);
// Writes a header file whole through a temporary file and a rename; false
// when it cannot be written (nothing of a half file stays behind).
bool WriteHeaderFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace image
