#pragma once
// File helpers. Every failure throws OSError carrying errno and the path.
// Paths follow the one path rule of pypath: '\\' is a separator too.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/fd.h"
#include "support/name_walk.h"

namespace support {

// A name the system calls are given: a NUL byte inside names nothing, and
// is refused as the host's own open refuses it (ValueError).
void refuse_nul(const std::string& name);

// Opens a regular file for reading; a pipe or a device is refused without
// waiting on it (EISDIR for a directory, EINVAL for anything else not
// regular). `size` gets the file's size when opened.
Fd open_regular(const std::string& path, uint64_t& size);
// A regular file's first bytes, at most `limit` of them, read up to the size
// it had when opened.
Bytes read_file(const std::string& path, size_t limit);
// Reads a regular file of at most `max_size` bytes; the size is checked
// before anything is allocated (EFBIG beyond it).
Bytes read_file_bounded(const std::string& path, uint64_t max_size);
std::string read_text_file(const std::string& path, uint64_t max_size);
// The regular file a walk found, read whole through one descriptor of it (at
// most `max_size` bytes: EFBIG beyond; EINVAL for anything not regular,
// ENOENT where nothing stands, ESTALE where the name holds another file now).
Bytes read_found(const WalkedName& name, uint64_t max_size);
// Whether the descriptor `fd` is open for writing.
bool open_for_writing(int fd);
// A character device among `ports` (device numbers of the serial ports the
// lines hold) refuses the open (EBUSY): nothing the system writes goes into
// a line's port.
void refuse_port(const struct stat& st, std::span<const dev_t> ports, const std::string& shown);
void refuse_port(int fd, std::span<const dev_t> ports, const std::string& shown);
// A pseudo-terminal's slave, by its device number.
bool pseudo_terminal(dev_t dev);
// Whether `st` is a serial port of any kind (a pseudo-terminal's slave, or a
// character device the kernel counts as a terminal: a UART, a USB serial
// adapter, a console), judged from its device number alone: nothing is opened.
bool serial_device(const struct stat& st);
// A file found at the walked `name` (a link kept there aside) that the
// host's user could not open for writing (its mode, its ACL, a read-only
// file system) refuses the write (EACCES, EROFS): a file a host write-protected
// is left as it is, whatever its folder allows. A free name passes.
void refuse_unwritable(const WalkedName& name);
// Opens a file for appending, created (mode 0644) when missing: every write
// goes to its end, whole, also beside other writers. The name is walked as
// walk_name walks it (a link at it followed only under the walk's rule); a
// descriptor name is the host's descriptor, open for writing, at its position.
// A device or descriptor that is one of `ports` is refused, before it is opened.
Fd open_append(const std::string& path, std::span<const dev_t> ports = {});
// What an open file is: its device, inode, size, modification time and
// status change time. The same name written again in place (whatever
// modification time is set back on it), or another file renamed over it,
// is another identity.
struct FileIdentity {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
FileIdentity identity_of(const Fd& fd, const std::string& path);
// Whether two stats are of one file (the same device and inode).
bool same_file(const struct stat& a, const struct stat& b);
// The identity a stat of the file gave.
FileIdentity identity_of_stat(const struct stat& st);
// Up to `want` bytes from the start of the open file; fewer when it shrank.
Bytes read_open(const Fd& fd, size_t want, const std::string& path);
// write_all for a pipe, a socket or a device: a reader that left makes it
// fail with EPIPE, and the process gets no SIGPIPE, whatever its handling.
void write_all_no_sigpipe(int fd, std::span<const uint8_t> data, const std::string& path);
// Plain create-or-truncate write.
void write_file(const std::string& path, std::span<const uint8_t> data, mode_t mode = 0644);
// Writes a temporary file beside `path`, syncs it and renames it over `path`
// (replace_file, the link at the name replaced): readers see the old file or
// the new one, never a part.
void write_file_atomic(const std::string& path, std::span<const uint8_t> data, mode_t mode = 0644);
// The file a whole replacement of `path` replaces, as walk_name walks it:
// `path`, or what the symbolic links standing on the way lead to (followed
// even when dangling, only under the walk's rule: OSError otherwise); the
// name as given where a folder on the way is missing.
std::string replacement_target(const std::string& path);
// What a whole replacement does with a symbolic link standing at the name:
// replaces the file the link leads to (the link stays), or replaces the
// name itself (the link goes, the file it named keeps its bytes).
enum class AtLink { Follow, ReplaceName };
// Set-id bits of a replacement's mode pass only to a file of the owner and
// group of the one replaced.
// Replaces the file at `path` whole: `fill` writes the new bytes into a
// temporary file ".<name>.rpl-XXXXXX" beside the file replaced (in
// `tmp_dir` when given, a folder of the same file system; the name cut so
// that the temporary's fits the folder's longest name), which is then
// renamed over it. Readers see the whole old file or the whole new one; the
// new file has its own inode; other hard links of the old file keep its
// bytes. On failure the temporary file is removed and the target is
// untouched; a process killed meanwhile leaves the temporary file. The
// writer holds an exclusive flock on its temporary file while it lives; the
// file is the writer's alone (0600) until it is put in place with `mode`.
using FillStep = std::function<void(int fd, const std::string& tmp)>;
void replace_file(const std::string& path, const FillStep& fill, mode_t mode = 0644, AtLink at = AtLink::Follow,
                  const std::string& tmp_dir = {});
// replace_file with `data`, or with the bytes of the regular file `src`
// (`then`, when given, runs on the whole temporary file before the rename).
void replace_file(const std::string& path, std::span<const uint8_t> data, mode_t mode = 0644,
                  AtLink at = AtLink::Follow, const std::string& tmp_dir = {});
void replace_file_copy(const std::string& path, const std::string& src, mode_t mode = 0644,
                       AtLink at = AtLink::Follow, const FillStep& then = {}, const std::string& tmp_dir = {});
// A fill step writing the bytes of the regular file `src`, opened at once.
FillStep copying(const std::string& src);
// A whole replacement of the file `path` leads to (walked once; a link at
// the name followed under the walk's rule, or with AtLink::ReplaceName
// replaced as a name) that keeps the owner, group and mode of the file it
// replaces (0644 for a new one): `check` sees what the walk found first, and
// `tmp_dir`, given the folder the walk ended in, names the folder of the
// temporary. The path of the file replaced, as walked.
using WalkCheck = std::function<void(const WalkedName& name)>;
using TempFolder = std::function<std::string(const std::string& folder)>;
std::string replace_kept(const std::string& path, const FillStep& fill, const TempFolder& tmp_dir,
                         const WalkCheck& check = {}, AtLink at = AtLink::Follow);
std::string replace_kept(const std::string& path, std::span<const uint8_t> data, const TempFolder& tmp_dir,
                         const WalkCheck& check = {}, AtLink at = AtLink::Follow);
// The same at a name walked already: put in place in the folder the walk
// kept, whatever the path shows meanwhile, and only while the name holds
// what the walk found there (ESTALE, EEXIST otherwise: the name untouched).
std::string replace_kept(const WalkedName& name, const FillStep& fill, const TempFolder& tmp_dir);
// A whole replacement at the walked `name` with the bytes of the open
// regular file `src` (EINVAL for anything else), which takes the owner,
// group and mode of `src` as keep_replaced takes those of the file
// replaced; the temporary in `tmp_dir` when given. For a file put back.
void replace_with_copy(const WalkedName& name, const Fd& src, const std::string& shown,
                       const std::string& tmp_dir = {});
// A file a host or a package names, written whole: replace_kept with no
// check, the temporary beside it, a link at the name replaced as a name (or,
// with AtLink::Follow, followed under the walk's rule).
void write_file_kept(const std::string& path, std::span<const uint8_t> data, AtLink at = AtLink::ReplaceName);
// One whole replacement under way, for writers that stream: the temporary
// file replace_file uses, open for writing; commit() puts it in place (the
// same steps as replace_file), and without a commit it is removed. The
// temporary is made with `temp_mode` less the umask.
class PendingReplacement {
 public:
  explicit PendingReplacement(const std::string& path, AtLink at = AtLink::Follow, const std::string& tmp_dir = {},
                              mode_t temp_mode = 0600);
  // The same for a name walked already: the temporary is made in its folder
  // (or `tmp_dir`) and put in place there, whatever the path shows meanwhile.
  PendingReplacement(const WalkedName& name, const std::string& tmp_dir, mode_t temp_mode);
  ~PendingReplacement();
  PendingReplacement(const PendingReplacement&) = delete;
  PendingReplacement& operator=(const PendingReplacement&) = delete;
  int fd() const { return fd_.get(); }
  const std::string& tmp() const { return tmp_; }
  // Gives the temporary file the owner and group of `old`, the file it
  // replaces; false when the system does not let it.
  bool keep_owner(const struct stat& old);
  // The same, and the mode of `old` (less the set-id bits where the system
  // does not let the owner and group pass): the mode to commit.
  mode_t keep_of(const struct stat& old);
  // keep_of the regular file found at the name; `fresh` where none stands
  // there.
  mode_t keep_replaced(mode_t fresh);
  void commit(mode_t mode = 0644);
  // Renames the temporary file, as it stands (its mode set and synced by
  // the caller, still open), over the name in the walked folder.
  void place();
  // Puts the temporary file, as it stands, at the name only while the name
  // holds the file `held` (the same device and inode), or, without one,
  // nothing at all: otherwise OSError (ESTALE, EEXIST), the name untouched.
  // The temporary is synced first and removed on failure.
  void commit_onto(const struct stat* held);

 private:
  [[noreturn]] void drop_temp(int err, const std::string& path) const;
  void rename_new() const;
  void rename_onto(const struct stat& held) const;

  std::string path_, leaf_, tmp_, tmp_name_;
  Fd dir_, tmp_dir_, fd_{-1};
  // what stood at the name when the replacement began
  std::optional<struct stat> found_;
  bool done_ = false;
};
// The extended attributes of a file that belong to its users: the user. and
// trusted. ones and its access ACL. The security. ones (capabilities, labels)
// stay the system's, as a write through the file would leave them.
struct FileAttributes {
  std::vector<std::pair<std::string, Bytes>> xattrs;
};
// Those of the open file (none on a file system without them).
FileAttributes attributes_of(int fd, const std::string& path);
// Gives the open file `attrs`; an access ACL it took from its folder goes
// when `attrs` holds none.
void give_attributes(int fd, const FileAttributes& attrs, const std::string& path);
// Whether `name` (a last component) is a temporary file name of
// replace_file: "." + a name + ".rpl-" + six letters or digits.
bool is_replacement_temp(const std::string& name);
// Removes the replacement temporary files in `dir` (regular files only)
// that a killed process left: one whose writer still holds its lock is
// live and stays, as does what cannot be removed. The names removed. Only
// for a folder of the caller's own: a name alone proves nothing.
std::vector<std::string> sweep_replacement_temps(const std::string& dir);
// Creates `path`, which must not exist yet (EEXIST otherwise; a link there
// too), with `mode`, in its folder walked as open_walked walks it.
void create_exclusive(const std::string& path, std::span<const uint8_t> data, mode_t mode = 0600);

// Creates a directory and every missing parent (mode 0755); an existing
// directory is fine.
void make_dirs(const std::string& path);

bool path_exists(const std::string& path);
bool is_regular_file(const std::string& path);
// OSError unless the path names a regular file (ENOENT when missing, EINVAL otherwise).
void require_regular_file(const std::string& path);
bool is_directory(const std::string& path);
// The same of the name itself: a symbolic link there is not followed.
bool name_exists(const std::string& path);
bool name_is_directory(const std::string& path);
// Size in bytes; throws OSError when the file cannot be examined.
uint64_t file_size(const std::string& path);
// The identity of the file at `path`; all zero when nothing can be
// examined there.
FileIdentity identity_at(const std::string& path);
// The directory of the binary this code is linked into (the tool directory:
// the shared library beside the extension modules, or the program).
std::string library_dir();
// The host's executable when the host runs as a packaged program, nothing
// otherwise: a fact of the process, given once at start-up (the bindings
// give it at each module's import).
void set_packaged_exe(std::optional<std::string> exe);
// The tool directory: the folder of the host's executable when the host runs
// as a packaged program, else library_dir().
std::string tool_dir();
// The descriptors this process holds whose file passes `of` (read from
// /proc/self/fd): for a forked child to close what an open under way at the
// fork left it.
std::vector<int> descriptors_where(const std::function<bool(const struct stat&)>& of);

}  // namespace support
