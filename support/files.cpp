/*
 * Reads, creates and replaces files through system calls. For a replacement, a walked name gives a
 * folder descriptor and a leaf, PendingReplacement makes a locked temporary, a fill step writes
 * into it, and a commit renames it to the target, so that a reader finds the old file or the new
 * one and no half-written one. Owner and mode are settled on the temporary before that rename.
 * Readers take the size from the open descriptor, so that the limit and the bytes concern the same
 * file. The existence tests answer false on failure where the other helpers throw.
 */
#include "support/files.h"
#include "support/fd.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/major.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <memory>

#include "support/errors.h"
#include "support/pypath.h"
#include "support/process_lock.h"

namespace support {

namespace {

// The name the system calls see; a NUL byte inside names no file (the host's
// file functions refuse it, its existence tests answer false).
std::string os_name(const std::string& path) {
  // Refused before the conversion to a C string, which would end at the NUL and name a different
  // file.
  refuse_nul(path);
  return pypath::to_native(path);
}

// Follows links, and folds each failure into false: a name behind a folder that may not be
// searched looks the same as a missing one.
bool stat_of(const std::string& path, struct stat& st) {
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(pypath::to_native(path).c_str(), &st) == 0;
}

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Both times become whole nanoseconds, so 1.5 s is 1500000000. The change time is kept beside the
// modification time because it also moves when the mode or owner changes.
FileIdentity identity_of_stat(const struct stat& st) {
  const auto ns = [](const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          ns(st.st_mtim), ns(st.st_ctim)};
}

void refuse_nul(const std::string& name) {
  if (name.find('\0') != std::string::npos) throw ValueError("embedded null byte");
}

void write_all(int fd, std::span<const uint8_t> data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    // A write may take less than it was given: of 10 bytes with 4 taken, the next round starts at
    // offset 4 with 6 left. A signal before the first byte gives EINTR, and the same part is tried
    // again.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path);
    }
    done += static_cast<size_t>(n);
  }
}

namespace {

// SIGPIPE held back from the calling thread while this lives; the one a
// write raised meanwhile is taken, so that the write is only its EPIPE.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    // A SIGPIPE already pending belongs to someone else. It is looked for before the block, so
    // that the destructor can tell it from one raised by the writes made under this object.
    taken_before_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHeld() {
    const int saved = errno;
    const timespec none{};
    // The pending signal is taken while it is still blocked; with the old mask back first, it
    // would be delivered. The zero timeout makes the call return at once when there is none. That
    // sets errno to EAGAIN, hence the saved value.
    if (!taken_before_)
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_{}, old_{};
  bool taken_before_ = false;
};

}  // namespace

void write_all_no_sigpipe(int fd, std::span<const uint8_t> data, const std::string& path) {
  // The destructor also runs when write_all throws, so the thread's signal mask is back in place
  // before the caller's handler sees the EPIPE error.
  SigpipeHeld held;
  write_all(fd, data, path);
}

void close_checked(Fd& fd, const std::string& path) {
  // The descriptor is given up before the result is known. Linux frees the number even when close
  // fails, and a second close by ~Fd could hit a file that another thread has just opened.
  if (::close(fd.release()) != 0) throw_os_error(errno, path);
}


Fd open_regular(const std::string& path, uint64_t& size) {
  // Non-blocking, so a pipe or a device answers at once instead of holding the caller.
  Fd fd(::open(os_name(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw_os_error(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, path);
  // The type is asked of the open descriptor and not of the name, which may point elsewhere by
  // now. A folder gives EISDIR; a pipe, socket or device gives EINVAL.
  if (!S_ISREG(st.st_mode)) throw_os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

bool open_for_writing(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // The access mode is a two-bit field in which O_RDONLY is 0, so it has to be masked and
  // compared; it cannot be tested as a flag. O_RDWR | O_APPEND masks to O_RDWR and passes.
  return flags >= 0 && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY;
}

void refuse_port(const struct stat& st, std::span<const dev_t> ports, const std::string& shown) {
  // Compares the device number, not the name, so a second node or a link that leads to the same
  // port is recognised too.
  if (S_ISCHR(st.st_mode) && std::find(ports.begin(), ports.end(), st.st_rdev) != ports.end())
    throw_os_error(EBUSY, shown);
}

bool pseudo_terminal(dev_t dev) {
  const unsigned m = major(dev);
  // The second range covers the eight majors of the Unix 98 slaves, 136 to 143.
  return m == PTY_SLAVE_MAJOR || (m >= UNIX98_PTY_SLAVE_MAJOR && m < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT);
}

bool serial_device(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  if (pseudo_terminal(st.st_rdev) || m == TTY_MAJOR || m == TTYAUX_MAJOR) return true;
  // the class the kernel files the device under: its link ends in "/tty"
  const std::string at = "/sys/dev/char/" + std::to_string(m) + ":" + std::to_string(minor(st.st_rdev)) + "/subsystem";
  char text[PATH_MAX];
  // readlink adds no terminating NUL, so the text is bounded by its result. The test for at least
  // 4 also turns away the -1 of a failed call before it is cast to a size; such a device counts as
  // not serial.
  const ssize_t n = ::readlink(at.c_str(), text, sizeof text);
  return n >= 4 && std::string_view(text, static_cast<size_t>(n)).ends_with("/tty");
}

void refuse_port(int fd, std::span<const dev_t> ports, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_os_error(errno, shown);
  refuse_port(st, ports, shown);
}

void refuse_unwritable(const WalkedName& name) {
  // Putting a new file over a name by rename needs write permission on the folder alone, so a
  // read-only file would be replaced without complaint. This asks for the file's own permission,
  // with the effective ids. A name that is free or holds a link has nothing to ask.
  if (!name.found || S_ISLNK(name.found->st_mode)) return;
  if (::faccessat(name.dir.get(), name.leaf.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    throw_os_error(errno, name.shown);
}

Fd open_append(const std::string& path, std::span<const dev_t> ports) {
  WalkedName w = walk_name(path);
  if (w.descriptor) {
    // the host's own descriptor, written at its position
    if (!open_for_writing(w.descriptor->get())) throw_os_error(EBADF, path);
    refuse_port(w.descriptor->get(), ports, path);
    return std::move(*w.descriptor);
  }
  // Looked at before the open, because opening a serial device can already act on its lines.
  if (w.found) refuse_port(*w.found, ports, path);
  // O_NOFOLLOW makes the open fail if a link was put at the leaf after the walk, and O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  Fd fd(::openat(w.dir.get(), w.leaf.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644));
  if (fd.get() < 0) throw_os_error(errno, path);
  refuse_port(fd.get(), ports, path);  // the name may hold another device by now
  return fd;
}

FileIdentity identity_of(const Fd& fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, path);
  return identity_of_stat(st);
}

// Gives at most `want` bytes from the descriptor's position. If 100 are wanted and the file ends
// after 60, the result is cut to 60 and is no error, so a caller that needs an exact length must
// check it.
Bytes read_open(const Fd& fd, size_t want, const std::string& path) {
  Bytes out(want);
  size_t done = 0;
  while (done < want) {
    ssize_t n = ::read(fd.get(), out.data() + done, want - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

// The limit cuts without an error: a 5000-byte file with limit 4096 gives its first 4096 bytes. A
// file that reports size 0, as many under /proc do, gives an empty result whatever it holds.
Bytes read_file(const std::string& path, size_t limit) {
  uint64_t size = 0;
  Fd fd = open_regular(path, size);
  // A regular file is read up to the size it had when opened.
  return read_open(fd, static_cast<size_t>(std::min<uint64_t>(size, limit)), path);
}

Bytes read_file_bounded(const std::string& path, uint64_t max_size) {
  uint64_t size = 0;
  Fd fd = open_regular(path, size);
  // Refused before the buffer is made, so an oversized file costs no memory.
  if (size > max_size) throw_os_error(EFBIG, path);
  // A file that shrank while read gives what it held; one that grew is cut.
  return read_open(fd, static_cast<size_t>(size), path);
}

Bytes read_found(const WalkedName& name, uint64_t max_size) {
  if (name.descriptor) throw_os_error(EINVAL, name.shown);
  if (!name.found) throw_os_error(ENOENT, name.shown);
  // The walk's own record of the type is enough to turn away a device or pipe without opening it.
  // The size is asked again from the descriptor below, since the file may have grown since the
  // walk.
  if (!S_ISREG(name.found->st_mode)) throw_os_error(EINVAL, name.shown);
  const Fd fd = open_found(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const uint64_t size = static_cast<uint64_t>(identity_of(fd, name.shown).size);
  if (size > max_size) throw_os_error(EFBIG, name.shown);
  return read_open(fd, static_cast<size_t>(size), name.shown);
}

std::string read_text_file(const std::string& path, uint64_t max_size) {
  Bytes b = read_file_bounded(path, max_size);
  return std::string(b.begin(), b.end());
}

void write_file(const std::string& path, std::span<const uint8_t> data, mode_t mode) {
  // Truncates in place: a failure later on leaves a partial file, unlike write_file_atomic.
  // `mode`, less the umask, counts only when the file is created.
  Fd fd(::open(pypath::to_native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) throw_os_error(errno, path);
  write_all(fd.get(), data, path);
  close_checked(fd, path);
}

namespace {

// The mode the new file takes: `mode`, whose set-id bits pass only to a
// file of the same owner and group as the file `found` it replaces.
mode_t final_mode(const struct stat* found, mode_t mode, int fd) {
  struct stat mine {};
  constexpr mode_t set_id = S_ISUID | S_ISGID;
  // A failed fstat counts as a different owner, so doubt removes the bits: 04755 becomes 0755.
  // With no regular file found there, the mode passes unchanged.
  if (found && S_ISREG(found->st_mode) && (mode & set_id) != 0 &&
      (::fstat(fd, &mine) != 0 || mine.st_uid != found->st_uid || mine.st_gid != found->st_gid))
    mode &= ~set_id;
  return mode;
}

// The step holds a view and not a copy of the bytes, so it must run while the caller's data still
// lives. The functions here that use it run it before they return.
auto writing(std::span<const uint8_t> data) {
  return [data](int fd, const std::string& tmp) { write_all(fd, data, tmp); };
}

}  // namespace

void write_file_atomic(const std::string& path, std::span<const uint8_t> data, mode_t mode) {
  replace_file(path, data, mode, AtLink::ReplaceName);
}

std::string replacement_target(const std::string& given) {
  try {
    return walked_path(given);
  } catch (const OSError& e) {
    if (e.error_number != ENOENT) throw;
  }
  return pypath::to_native(given);  // a folder not made yet: the name as given
}

namespace {
constexpr char kReplacementMark[] = ".rpl-";
constexpr size_t kTempLetters = 6;

// ".<name>.rpl-" with the name cut (at a character's start) so that the
// whole temporary name fits the folder's longest name.
std::string temp_stem(int dir, std::string name) {
  const long most = ::fpathconf(dir, _PC_NAME_MAX);
  // With a longest name of 255 bytes, 12 go to the leading dot, the 5-byte mark and the 6 letters,
  // which leaves 243. The "- 1" takes off the mark's terminating NUL.
  const size_t room = static_cast<size_t>(most > 0 ? most : NAME_MAX) - (1 + sizeof kReplacementMark - 1 + kTempLetters);
  if (name.size() > room) {
    // Steps back over UTF-8 continuation bytes. If a two-byte character begins at 242, the byte at
    // 243 is a continuation, and the cut moves to 242, dropping the whole character.
    size_t cut = room;
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + kReplacementMark;
}

// Creates "<stem>" + six letters or digits in `dir`, new, with `mode` less the umask.
Fd make_temp(int dir, const std::string& stem, mode_t mode, std::string& made) {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char pick[kTempLetters];
    if (::getrandom(pick, sizeof pick, 0) != static_cast<ssize_t>(sizeof pick)) throw_os_error(errno, stem);
    made = stem;
    for (unsigned char c : pick) made += letters[c % (sizeof letters - 1)];
    Fd fd(::openat(dir, made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // O_EXCL is what makes the name new; the random letters just make a clash unlikely. A taken
    // name is tried again with fresh letters, up to 100 times, while another error ends the search
    // at once with an invalid Fd.
    if (fd.get() >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return Fd(-1);
}

// Gives the replacement a folder descriptor of its own, so it does not depend on how long the
// WalkedName lives.
Fd copy_of(const Fd& fd, const std::string& path) {
  Fd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (copy.get() < 0) throw_os_error(errno, path);
  return copy;
}

}  // namespace

// The temporary `tmp_name` removed, then OSError for `err` naming `path_`.
void PendingReplacement::drop_temp(int err, const std::string& path) const {
  ::unlinkat(tmp_dir_.get(), tmp_name_.c_str(), 0);
  // `err` was passed by value, so the unlink above cannot disturb the number reported.
  throw_os_error(err, path);
}

// Renames the temporary to the name only where nothing stands: EEXIST otherwise.
void PendingReplacement::rename_new() const {
  const char *tmp = tmp_name_.c_str(), *leaf = leaf_.c_str();
  if (::renameat2(tmp_dir_.get(), tmp, dir_.get(), leaf, RENAME_NOREPLACE) == 0) return;
  // EINVAL and ENOSYS mean that the flag or the call is not supported here, and lead to the
  // fallback. Other errors, EEXIST among them, are real answers.
  if (errno != EINVAL && errno != ENOSYS) drop_temp(errno, path_);
  // a file system without it: a second name for the file fails the same way
  if (::linkat(tmp_dir_.get(), tmp, dir_.get(), leaf, 0) != 0) drop_temp(errno, path_);
  ::unlinkat(tmp_dir_.get(), tmp, 0);
}

// Renames the temporary over the name only while it holds `held`: the two
// names are exchanged, and what came to the temporary's name is the file
// replaced, or it goes back (ESTALE).
void PendingReplacement::rename_onto(const struct stat& held) const {
  const char *tmp = tmp_name_.c_str(), *leaf = leaf_.c_str();
  struct stat out {};
  if (::renameat2(tmp_dir_.get(), tmp, dir_.get(), leaf, RENAME_EXCHANGE) == 0) {
    // The look comes after the exchange. A check made before it would leave a gap in which another
    // file could take the name; here that file is sitting at the temporary's name and can be put
    // back.
    const bool replaced = ::fstatat(tmp_dir_.get(), tmp, &out, AT_SYMLINK_NOFOLLOW) == 0 && same_file(out, held);
    // The second exchange runs only when a stranger was found. The unlink below therefore removes
    // the replaced file in the first case and the new, unwanted one in the second.
    if (replaced || ::renameat2(tmp_dir_.get(), tmp, dir_.get(), leaf, RENAME_EXCHANGE) == 0) {
      ::unlinkat(tmp_dir_.get(), tmp, 0);
      if (replaced) return;
      throw_os_error(ESTALE, path_);
    }
    // what stood at the name stays at the temporary's, and the error says so
    throw_os_error(errno, path_ + "' (what stood there is now at '" + tmp_);
  }
  if (errno != EINVAL && errno != ENOSYS) drop_temp(errno, path_);
  // a file system without it: the name examined just before the rename
  if (::fstatat(dir_.get(), leaf, &out, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(out, held)) drop_temp(ESTALE, path_);
  if (::renameat(tmp_dir_.get(), tmp, dir_.get(), leaf) != 0) drop_temp(errno, path_);
}

PendingReplacement::PendingReplacement(const std::string& given, AtLink at, const std::string& tmp_dir,
                                       mode_t temp_mode)
    : PendingReplacement(walk_name(given, at == AtLink::Follow ? LastLink::Follow : LastLink::Keep), tmp_dir,
                         temp_mode) {}

PendingReplacement::PendingReplacement(const WalkedName& name, const std::string& tmp_dir, mode_t temp_mode)
    : path_(name.path()),
      leaf_(name.leaf),
      dir_(copy_of(name.dir, path_)),
      tmp_dir_(tmp_dir.empty() ? copy_of(name.dir, path_) : walk_folder(tmp_dir)),
      found_(name.found) {
  if (name.descriptor || leaf_ == "." || leaf_ == "..") throw_os_error(EISDIR, path_);
  if (found_ && S_ISDIR(found_->st_mode)) throw_os_error(EISDIR, path_);
  // Without `tmp_dir` the temporary lies in the target's own folder, which keeps the later rename
  // within one file system; a rename across two fails with EXDEV.
  fd_ = make_temp(tmp_dir_.get(), temp_stem(tmp_dir_.get(), leaf_), temp_mode, tmp_name_);
  tmp_ = pypath::join(tmp_dir.empty() ? name.folder : pypath::to_native(tmp_dir), tmp_name_);
  if (fd_.get() < 0) {
    done_ = true;
    throw_os_error(errno, path_);
  }
  // Live while locked: a sweep leaves it.
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    // No destructor runs for a constructor that throws, so the temporary is removed by hand, and
    // errno is kept first because unlinkat may change it.
    const int err = errno;
    ::unlinkat(tmp_dir_.get(), tmp_name_.c_str(), 0);
    done_ = true;
    throw_os_error(err, tmp_);
  }
}

PendingReplacement::~PendingReplacement() {
  // An abandoned replacement removes its temporary and leaves the target untouched. This happens
  // when a fill step throws before a commit.
  if (!done_) ::unlinkat(tmp_dir_.get(), tmp_name_.c_str(), 0);
}

bool PendingReplacement::keep_owner(const struct stat& old) {
  struct stat mine {};
  if (::fstat(fd_.get(), &mine) != 0) return false;
  // Ownership is changed only where it differs, and a refusal is answered with false, not thrown.
  // Linux may clear the set-id bits on a change of owner, so the mode must be set after this call.
  return (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid) || ::fchown(fd_.get(), old.st_uid, old.st_gid) == 0;
}

mode_t PendingReplacement::keep_of(const struct stat& old) {
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644. If
  // the owner cannot be kept, 04755 comes back as 0755.
  const mode_t mode = old.st_mode & 07777;
  // the owner where the system lets it; the set-id bits go otherwise
  return keep_owner(old) ? mode : mode & ~static_cast<mode_t>(S_ISUID | S_ISGID);
}

mode_t PendingReplacement::keep_replaced(mode_t fresh) {
  // A name that was free or held something other than a regular file, such as a link being
  // replaced, has no mode to pass on and gets `fresh`.
  return found_ && S_ISREG(found_->st_mode) ? keep_of(*found_) : fresh;
}

void PendingReplacement::commit(mode_t mode) {
  // Set first because drop_temp does its own unlink, and after the rename the temporary's name is
  // no longer ours to remove. The data is synced and closed before the rename, so a late write
  // error is reported while the old file still stands.
  done_ = true;
  if (::fchmod(fd_.get(), final_mode(found_ ? &*found_ : nullptr, mode, fd_.get())) != 0) drop_temp(errno, tmp_);
  if (::fsync(fd_.get()) != 0) drop_temp(errno, tmp_);
  if (::close(fd_.release()) != 0) drop_temp(errno, tmp_);
  if (::renameat(tmp_dir_.get(), tmp_name_.c_str(), dir_.get(), leaf_.c_str()) != 0) drop_temp(errno, path_);
}

void PendingReplacement::place() {
  // Unlike commit, this neither syncs nor closes: the descriptor, and the lock on it, stay with
  // the object. `done_` is set after the rename, so a failure leaves the temporary to the
  // destructor.
  if (::renameat(tmp_dir_.get(), tmp_name_.c_str(), dir_.get(), leaf_.c_str()) != 0) throw_os_error(errno, path_);
  done_ = true;
}

// Leaves the mode alone, so the caller sets it beforehand, as replace_kept does. A null `held`
// says that the name was free at the walk and must still be free.
void PendingReplacement::commit_onto(const struct stat* held) {
  done_ = true;
  if (::fsync(fd_.get()) != 0) drop_temp(errno, tmp_);
  if (::close(fd_.release()) != 0) drop_temp(errno, tmp_);
  if (held)
    rename_onto(*held);
  else
    rename_new();
}

void replace_file(const std::string& given, const FillStep& fill, mode_t mode, AtLink at, const std::string& tmp_dir) {
  PendingReplacement r(given, at, tmp_dir);
  // The step gets the descriptor on loan and must not close it, since the commit still sets the
  // mode and syncs through it.
  fill(r.fd(), r.tmp());
  r.commit(mode);
}

void replace_file(const std::string& path, std::span<const uint8_t> data, mode_t mode, AtLink at,
                  const std::string& tmp_dir) {
  replace_file(path, writing(data), mode, at, tmp_dir);
}

std::string replace_kept(const std::string& path, const FillStep& fill, const TempFolder& tmp_dir,
                         const WalkCheck& check, AtLink at) {
  const WalkedName name = walk_name(path, at == AtLink::Follow ? LastLink::Follow : LastLink::Keep);
  if (name.descriptor) throw_os_error(EINVAL, path);
  // Runs before a temporary exists, so a check that throws leaves nothing to clean up.
  if (check) check(name);
  return replace_kept(name, fill, tmp_dir);
}

std::string replace_kept(const WalkedName& name, const FillStep& fill, const TempFolder& tmp_dir) {
  if (name.descriptor) throw_os_error(EINVAL, name.shown);
  // The temporary starts at 0600, so the contents of a private file are not readable by others
  // while they are written.
  PendingReplacement r(name, tmp_dir ? tmp_dir(name.folder.empty() ? std::string(".") : name.folder) : std::string(),
                       0600);
  const mode_t mode = r.keep_replaced(0644);
  fill(r.fd(), r.tmp());
  // The mode comes after the fill because a write can clear the set-id bits, and after
  // keep_replaced because a change of owner can too.
  if (::fchmod(r.fd(), mode) != 0) throw_os_error(errno, r.tmp());
  // only over what the walk found there
  r.commit_onto(name.found ? &*name.found : nullptr);
  return pypath::normpath(name.path());
}

std::string replace_kept(const std::string& path, std::span<const uint8_t> data, const TempFolder& tmp_dir,
                         const WalkCheck& check, AtLink at) {
  return replace_kept(path, writing(data), tmp_dir, check, at);
}

namespace {

// The bytes of `in` from where it stands to its end, written to `out`.
void copy_rest(int in, const std::string& src, int out, const std::string& tmp) {
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, src);
    }
    if (n == 0) break;
    write_all(out, std::span<const uint8_t>(buf, static_cast<size_t>(n)), tmp);
  }
}

}  // namespace

void write_file_kept(const std::string& path, std::span<const uint8_t> data, AtLink at) {
  replace_kept(path, data, {}, refuse_unwritable, at);
}

FillStep copying(const std::string& src) {
  uint64_t size = 0;
  // Opened here and not when the step runs, so a missing source fails before a temporary is made.
  // The shared pointer makes the step copyable, as std::function requires. Copies share one file
  // position, so a second run finds the source already read.
  auto in = std::make_shared<Fd>(open_regular(src, size));
  return [in, src](int fd, const std::string& tmp) { copy_rest(in->get(), src, fd, tmp); };
}

void replace_with_copy(const WalkedName& name, const Fd& src, const std::string& shown, const std::string& tmp_dir) {
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) throw_os_error(errno, shown);
  if (!S_ISREG(st.st_mode)) throw_os_error(EINVAL, shown);
  if (name.descriptor) throw_os_error(EINVAL, name.shown);
  PendingReplacement r(name, tmp_dir, 0600);
  // Owner and mode come from the source, not from the file being replaced. The commit may still
  // take the set-id bits away if the replaced file has another owner or group.
  const mode_t mode = r.keep_of(st);
  copy_rest(src.get(), shown, r.fd(), r.tmp());
  r.commit(mode);
}

void replace_file_copy(const std::string& path, const std::string& src, mode_t mode, AtLink at,
                       const FillStep& then, const std::string& tmp_dir) {
  const FillStep copy = copying(src);
  replace_file(path, [&](int fd, const std::string& tmp) {
    copy(fd, tmp);
    // Runs on the full copy before the commit, so a throw from it leaves the target as it was.
    if (then) then(fd, tmp);
  }, mode, at, tmp_dir);
}

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

bool users_attribute(const std::string& name) {
  return name.starts_with("user.") || name.starts_with("trusted.") || name == kAccessAcl;
}

// A list or a value of extended attributes by `get` (its size asked first,
// asked again when it grew meanwhile); nothing when the file system has
// none, or the attribute went meanwhile.
template <typename Get>
std::optional<std::string> xattr_text(const Get& get, const std::string& path) {
  for (;;) {
    // A null buffer of size 0 asks for the length. If the text grows before the second call, that
    // call fails with ERANGE and the loop measures again.
    const ssize_t want = get(nullptr, 0);
    if (want < 0 && (errno == ENOTSUP || errno == ENODATA)) return std::nullopt;
    if (want < 0) throw_os_error(errno, path);
    std::string text(static_cast<size_t>(want), '\0');
    const ssize_t got = get(text.data(), text.size());
    if (got >= 0) {
      text.resize(static_cast<size_t>(got));
      return text;
    }
    if (errno != ERANGE) throw_os_error(errno, path);
  }
}

}  // namespace

FileAttributes attributes_of(int fd, const std::string& path) {
  FileAttributes out;
  const std::optional<std::string> names =
      xattr_text([fd](char* to, size_t n) { return ::flistxattr(fd, to, n); }, path);
  if (!names) return out;
  // The list is a run of NUL-ended names: for "user.a" and "user.b" the position goes 0, 7, 14 and
  // stops at the end.
  for (size_t at = 0; at < names->size();) {
    const std::string name(names->c_str() + at);
    at += name.size() + 1;
    if (!users_attribute(name)) continue;
    const std::optional<std::string> value =
        xattr_text([&](char* to, size_t n) { return ::fgetxattr(fd, name.c_str(), to, n); }, path);
    if (value) out.xattrs.emplace_back(name, Bytes(value->begin(), value->end()));
  }
  return out;
}

void give_attributes(int fd, const FileAttributes& attrs, const std::string& path) {
  bool acl = false;
  for (const auto& [name, value] : attrs.xattrs) {
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) throw_os_error(errno, path);
    acl = acl || name == kAccessAcl;
  }
  // A new file can inherit an access list from its folder's default. If the given attributes carry
  // none, the inherited one is removed so that it does not alter who has access; finding none
  // there is fine.
  if (!acl && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
    throw_os_error(errno, path);
}

bool is_replacement_temp(const std::string& name) {
  constexpr size_t mark = sizeof kReplacementMark - 1, letters = kTempLetters;
  // The shortest match has 13 bytes, such as ".a.rpl-Ab12Cd": the dot, one byte of name, the mark
  // and six letters or digits. There the mark is looked for at 13 - 6 - 5 = 2.
  if (name.size() < 2 + mark + letters || name[0] != '.') return false;
  const size_t at = name.size() - letters - mark;
  if (name.compare(at, mark, kReplacementMark) != 0) return false;
  return std::all_of(name.end() - letters, name.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::vector<std::string> sweep_replacement_temps(const std::string& given) {
  std::vector<std::string> removed;
  const std::string dir = pypath::to_native(given.empty() ? "." : given);
  struct CloseDir {
    void operator()(DIR* p) const { ::closedir(p); }
  };
  std::unique_ptr<DIR, CloseDir> d(::opendir(dir.c_str()));
  if (!d) return removed;
  while (dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (!is_replacement_temp(name)) continue;
    const std::string p = pypath::join(dir, name);
    // A matching name proves little, so the open neither follows a link nor waits on a pipe, and
    // what is not a regular file is passed over. The system drops a lock when its holder ends, so
    // a lock gained here marks a leftover.
    Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is at work
    if (::unlink(p.c_str()) == 0) removed.push_back(p);
  }
  return removed;
}

void create_exclusive(const std::string& given, std::span<const uint8_t> data, mode_t mode) {
  const std::string path = pypath::to_native(given);
  // Opened outside the try: if the name is already taken, the error leaves that file alone. Past
  // this point O_EXCL has shown the file to be new, and the handler may unlink it.
  Fd fd = open_walked(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  try {
    write_all(fd.get(), data, path);
    close_checked(fd, path);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
}

void make_dirs(const std::string& path) {
  if (path.empty()) throw_os_error(ENOENT, path);
  std::string cur;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    pos = next + 1;
    // For "/a//b" the prefixes are "", "/a", "/a/" and "/a//b"; the empty one and those that are
    // already folders are passed over.
    if (cur.empty() || is_directory(cur)) continue;
    // EEXIST is accepted if a folder stands there now, as when another process made it after the
    // test above.
    if (::mkdir(cur.c_str(), 0755) != 0 && !(errno == EEXIST && is_directory(cur))) throw_os_error(errno, cur);
  }
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return stat_of(path, st);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return stat_of(path, st) && S_ISREG(st.st_mode);
}

void require_regular_file(const std::string& path) {
  if (!is_regular_file(path)) throw_os_error(path_exists(path) ? EINVAL : ENOENT, path);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat_of(path, st) && S_ISDIR(st.st_mode);
}

// Looks at the name itself, so a link whose target is gone counts as present here, while
// path_exists answers false for it.
bool name_exists(const std::string& path) {
  struct stat st {};
  return path.find('\0') == std::string::npos && ::lstat(pypath::to_native(path).c_str(), &st) == 0;
}

bool name_is_directory(const std::string& path) {
  struct stat st {};
  return path.find('\0') == std::string::npos && ::lstat(pypath::to_native(path).c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

uint64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(os_name(path).c_str(), &st) != 0) throw_os_error(errno, path);
  return static_cast<uint64_t>(st.st_size);
}

FileIdentity identity_at(const std::string& path) {
  struct stat st {};
  // Gives an empty identity where file_size would throw, so a caller can compare identities
  // without handling a missing file.
  if (path.find('\0') != std::string::npos || ::stat(pypath::to_native(path).c_str(), &st) != 0) return {};
  return identity_of_stat(st);
}

namespace {
// Found once, as the library is loaded: never a first look-up under way in
// another thread when the host forks (its child would wait for it for good).
std::string find_library_dir() {
  // Looks up the library by the address of a function inside it. The name may be relative, so it
  // is made absolute at load, before a later change of the working folder could give it another
  // meaning.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&find_library_dir), &info) == 0 || !info.dli_fname) return {};
  return pypath::dirname(pypath::abspath(info.dli_fname));
}
const std::string g_library_dir = find_library_dir();
}  // namespace

std::string library_dir() {
  if (g_library_dir.empty()) throw RuntimeError("the module library cannot be located");
  return g_library_dir;
}

namespace {
Published<std::string> g_packaged_exe;
}  // namespace

void set_packaged_exe(std::optional<std::string> exe) {
  g_packaged_exe.set(exe ? std::make_shared<const std::string>(std::move(*exe)) : nullptr);
}

std::string tool_dir() {
  // The shared pointer keeps this string alive even if set_packaged_exe publishes another
  // meanwhile. The path is normalised before its folder is taken: "/opt/x/../bin/tool" gives
  // "/opt/bin".
  if (const std::shared_ptr<const std::string> exe = g_packaged_exe.get())
    return pypath::dirname(pypath::normpath(pypath::abspath(*exe)));
  return library_dir();
}

std::vector<int> descriptors_where(const std::function<bool(const struct stat&)>& of) {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  while (const dirent* d = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(d->d_name, &end, 10);
    struct stat st {};
    // "." and ".." do not parse as numbers and are skipped, as is the descriptor of this listing,
    // which is closed before the return. The numbers returned are not owned, and another thread
    // may close one at any time.
    if (end == d->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    if (::fstat(static_cast<int>(fd), &st) == 0 && of(st)) fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  return fds;
}

}  // namespace support
