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
// place whole. A name that stands for a device or a pipe is written in place.
// Without a good close the temporary file is removed, and so is the regular
// file that stood at the name when it was opened: a command that did not fill
// its file leaves none, nor an older one that could pass for it.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False when the file cannot be made (a missing folder, no permission, a
  // folder at the name, an invalid name); nothing is touched then.
  bool open(const std::string& path);
  // False once a write failed; later writes write nothing.
  bool write(std::span<const uint8_t> bytes);
  // Puts the file in place; false when a write or the close failed, and the
  // file is then gone.
  bool close();
  // Why the last step failed, in the host's error form.
  const std::string& error() const { return error_; }

 private:
  void discard();

  std::string path_, error_;
  std::unique_ptr<PendingReplacement> pending_;
  std::optional<Fd> in_place_;
  bool replaces_ = false, failed_ = false;
};

}  // namespace support
