#pragma once
// The file a command writes for the host (a read-back, an identifier, a fuse
// image): whole or absent.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>

#include "support/fd.h"

namespace support {

class PendingReplacement;

// A regular file of the host's own (or one that can be given the owner and
// group of the file it replaces) gets its bytes through a temporary file
// beside the name, which close() puts in place whole, with the mode of the
// file it replaces, or for a new file 0666 less the umask. Only that name
// changes: other hard links of the file replaced keep its bytes, and a
// symbolic link at the name stays and leads to the new file. Any other
// regular file (another owner's, or one in a folder where no temporary can
// be made) is written through its name at close(), from bytes kept till
// then: it keeps its owner, its mode and its inode. A name that stands for
// a device, a pipe or an open file (a descriptor link: /dev/stdout) is
// written through its name as the bytes come; one that cannot take bytes
// now (a pipe without a reader) is refused at open, without waiting, and a
// reader that leaves fails the write, not the process. Without a good close
// what stood at the name stays as it was, whatever failed (the command's
// answer says it failed), but for a device or a pipe, which has the bytes
// written so far.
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
  bool open_replacement(const std::string& target, const struct stat* old);
  void open_in_place(const std::string& name);
  void put_kept_bytes();
  void discard();

  std::string path_, error_;
  std::unique_ptr<PendingReplacement> pending_;
  std::optional<Fd> in_place_;
  // the bytes for a regular file written through its name, till close()
  std::optional<Fd> kept_;
  bool failed_ = false;
};

}  // namespace support
