#pragma once
// The file a command writes for the host (a read-back, an identifier, a fuse
// image): whole or absent.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "support/fd.h"

namespace support {

class PendingReplacement;

// The bytes go into a temporary file beside the name, which close() puts in
// place whole, with the mode of the file it replaces, or for a new file 0666
// less the umask. Only that name changes: other hard links of the file
// replaced keep its bytes, and a symbolic link at the name stays and leads
// to the new file. A name that stands for a device or a pipe is written in
// place; one that cannot take bytes now (a pipe without a reader) is
// refused at open, without waiting. Without a good close only the temporary
// file goes: what stood at the name stays as it was, whatever failed (the
// command's answer says it failed).
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False when the file cannot be made (a missing folder, no permission, a
  // folder at the name, an invalid name, a pipe without a reader); nothing
  // is touched then.
  bool open(const std::string& path);
  // False once a write failed; later writes write nothing.
  bool write(std::span<const uint8_t> bytes);
  // Puts the file in place; false when a write or the close failed, and the
  // name then holds what it held before.
  bool close();
  // Why the last step failed, in the host's error form.
  const std::string& error() const { return error_; }

 private:
  void discard();

  std::string path_, error_;
  std::unique_ptr<PendingReplacement> pending_;
  std::optional<Fd> in_place_;
  bool failed_ = false;
};

}  // namespace support
