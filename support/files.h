#pragma once
// File helpers. Every failure throws OSError carrying errno and the path.
// Paths follow the one path rule of pypath: '\\' is a separator too.
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

#include "support/bytes.h"

namespace support {

// A regular file's bytes, at most `limit` of them, read up to the size it
// had when opened; anything else (a directory, a device, a pipe) is refused.
Bytes read_file(const std::string& path, size_t limit = SIZE_MAX);
std::string read_text_file(const std::string& path);
// Plain create-or-truncate write.
void write_file(const std::string& path, std::span<const uint8_t> data, mode_t mode = 0644);
// Writes a temporary file beside `path`, syncs it and renames it over `path`:
// readers see the old file or the new one, never a part.
void write_file_atomic(const std::string& path, std::span<const uint8_t> data, mode_t mode = 0644);
// Creates `path`, which must not exist yet (EEXIST otherwise), with `mode`.
void create_exclusive(const std::string& path, std::span<const uint8_t> data, mode_t mode = 0600);

bool path_exists(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
// Size in bytes; throws OSError when the file cannot be examined.
uint64_t file_size(const std::string& path);

}  // namespace support
