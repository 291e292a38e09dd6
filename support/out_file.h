#pragma once
// The file a command writes for the host (a read-back, an identifier, a fuse
// image): whole or absent.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "support/fd.h"
#include "support/files.h"

namespace support {

// How the name is written is decided once, at open, from what stands there,
// and each kind is put in place its own way at close():
// - nothing: a temporary file beside the name (0666 less the umask) takes
//   the bytes, and goes to the name only while the name is still free;
// - a regular file that can be replaced as it stands (a temporary can be
//   made beside it and given its owner and group): the temporary gets the
//   mode, extended attributes and ACL the file had at open, and replaces it
//   only while the name still holds that same file; other hard links of it
//   keep its bytes;
// - any other regular file (another owner's, or one in a folder where no
//   temporary can be made): written in place from bytes kept till close(),
//   where space for the new length is reserved before the first old byte
//   goes, then the file is cut to the new length; it keeps its inode, owner,
//   mode and attributes. A file system that cannot reserve space is refused
//   at open;
// - a device or a pipe: written as the bytes come; one that cannot take
//   bytes now (a pipe without a reader) is refused at open, without
//   waiting, and a reader that leaves fails the write, not the process;
// - a descriptor link (/dev/stdout, /dev/fd/N, /proc/self/fd/N): written as
//   the bytes come through the host's own open descriptor, at its position,
//   never truncated.
// The name is walked whole once, at open (name_walk.h): a link on the way
// is followed only under the walk's rule, and another one refuses the open;
// what is done at the name is done in the folder the walk ended in. The
// regular file a link of the host's at the name leads to, and one the host
// process holds open for writing, are written in place. A descriptor name
// is the host's descriptor as it stands at open; a closed one is refused.
// A device or descriptor that is one of the `ports` given (device numbers of
// serial ports the lines hold or are to open), and a device at the name that
// is a serial port of any kind (serial_device), are refused at open; a device
// is judged from what the walk found, before anything opens it. Without a
// good close what stood at the name stays as it was, whatever failed (the
// command's answer says it failed), but for a device, a pipe or a descriptor
// link, which have the bytes written so far.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False when the file cannot be made (a missing folder, no permission, a
  // folder at the name, an invalid name, a pipe without a reader, another
  // user's link); nothing is touched then.
  bool open(const std::string& path, std::span<const dev_t> ports = {});
  // False once a write failed; later writes write nothing.
  bool write(std::span<const uint8_t> bytes);
  // Puts the file in place; false when a write or the close failed, or the
  // name no longer holds what it held at open, and the name then holds what
  // it held before.
  bool close();
  // Why the last step failed, in the host's error form.
  const std::string& error() const { return error_; }

 private:
  enum class Kind { None, Descriptor, Stream, New, Replace, InPlace };
  void decide(std::span<const dev_t> ports);
  void open_descriptor(Fd fd, std::span<const dev_t> ports);
  void open_regular_file(const WalkedName& name);
  bool open_replacement(const WalkedName& name, const Fd& file);
  void write_in_place(Fd fd);
  void write_as_it_comes(Fd fd, Kind kind);
  void commit();
  void put_kept_bytes();
  void discard();

  std::string path_, error_;
  Kind kind_ = Kind::None;
  // What stood at the name at open (Replace) and the attributes it had.
  struct stat found_ {};
  FileAttributes attrs_;
  std::unique_ptr<PendingReplacement> pending_;
  // the file, device, pipe or descriptor written (Descriptor, Stream, InPlace)
  std::optional<Fd> fd_;
  // the bytes for a file written in place, till close()
  std::optional<Fd> kept_;
  bool failed_ = false;
};

}  // namespace support
