/*
 * Resolves a path component by component on O_PATH descriptors, judging each symbolic link before
 * following it. The components still to take wait in a queue, and a followed link's text goes to
 * its front, so names from links pass the same checks as names given. The result is the folder
 * reached, kept open, with the last name in it and what stood there. The functions built on it
 * either open or make things relative to that folder, or return only the path as text.
 */
#include "support/name_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>

#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"

namespace support {

namespace {

// Counted over the whole walk, so links that name each other end: the 41st one followed is ELOOP.
constexpr int kLinksAtMost = 40;
constexpr ino_t kProcRoot = 1;

// With no extra flags a link at `name` is followed, so callers passing a name from a path add
// O_NOFOLLOW.
Fd open_folder(int at, const char* name, const std::string& shown, int flags = 0) {
  Fd fd(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags));
  if (fd.get() < 0) throw_os_error(errno, shown);
  return fd;
}

struct stat stat_of(int fd, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_os_error(errno, shown);
  return st;
}

// The text of the link open (O_PATH) as `fd`.
std::string link_text(int fd, const std::string& shown) {
  std::string text(PATH_MAX + 1, '\0');
  for (;;) {
    // The empty name reads the link already open, so the text belongs to the very link that was
    // judged. A result that fills the buffer may have been cut short, so it is read again into a
    // larger one.
    const ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
    if (n < 0) throw_os_error(errno, shown);
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// The components of `path`, a trailing separator naming a folder (".").
std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at) out.emplace_back(path, at, end - at);
    at = end + 1;
  }
  // "/a//b/" gives a, b and "."; "/" alone gives ".", so a walk of the root still has a last
  // component to report.
  if (!path.empty() && path.back() == '/') out.emplace_back(".");
  return out;
}

bool on_proc(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Whether `folder` is this process's own descriptor folder.
bool own_descriptors(const struct stat& folder) {
  struct stat own {};
  for (const char* mine : {"/proc/self/fd", "/proc/thread-self/fd"})
    if (::stat(mine, &own) == 0 && same_file(own, folder)) return true;
  return false;
}

// Nine digits at most keep stoi within an int, and the digit test refuses the signs and blanks
// stoi would accept.
std::optional<int> descriptor_number(const std::string& name) {
  const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  if (name.empty() || name.size() > 9 || !std::all_of(name.begin(), name.end(), digit)) return std::nullopt;
  return std::stoi(name);
}

// Between steps dir_ is the folder reached, folder_ its path as text and rest_ what is still to
// take. run() moves the result out, so a Walk serves once.
class Walk {
 public:
  Walk(const std::string& given, LastLink last) : last_link_(last) {
    refuse_nul(given);
    w_.shown = pypath::to_native(given);
    if (w_.shown.empty()) throw_os_error(ENOENT, given);
    rest_ = components(w_.shown);
    start(w_.shown.front() == '/');
  }

  WalkedName run() {
    while (!rest_.empty()) {
      std::string name = std::move(rest_.front());
      rest_.pop_front();
      const bool last = rest_.empty();
      if (name == "." && !last) continue;
      if (name == ".." && !last) {
        // Taken from the open folder: after a link this is the parent of the link's target, not of
        // the folder holding the link.
        dir_ = open_folder(dir_.get(), "..", w_.shown);
        folder_ = pypath::join(folder_, "..");
        continue;
      }
      if (step(name, last)) break;
    }
    w_.dir = std::move(dir_);
    w_.folder = folder_;
    return std::move(w_);
  }

 private:
  void start(bool root) {
    dir_ = open_folder(AT_FDCWD, root ? "/" : ".", w_.shown);
    folder_ = root ? "/" : "";
  }

  // One component; true when the walk ends there.
  bool step(const std::string& name, bool last) {
    // Opens a link itself, not its target. The type, the owner and the next folder all come from
    // this one descriptor, so a later change of the name cannot alter what was judged.
    Fd at(::openat(dir_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (at.get() < 0) {
      // Only the last component may be missing; `found` then stays empty.
      if (errno != ENOENT || !last) throw_os_error(errno, w_.shown);
      w_.leaf = name;
      return true;
    }
    const struct stat st = stat_of(at.get(), w_.shown);
    if (S_ISLNK(st.st_mode) && !(last && last_link_ == LastLink::Keep)) return follow(at, st, name, last);
    if (last) {
      w_.leaf = name;
      w_.found = st;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) throw_os_error(ENOTDIR, w_.shown);
    dir_ = std::move(at);
    folder_ = pypath::join(folder_, name);
    return false;
  }

  // The link `at` (`st`) named `name`: the host's own descriptor, or its
  // text walked in place of it.
  bool follow(const Fd& at, const struct stat& st, const std::string& name, bool last) {
    const struct stat folder = stat_of(dir_.get(), w_.shown);
    // Links in proc's descriptor folders lead straight to open files, and their text need not be a
    // path. A number in this process's own folder is therefore copied as a descriptor, while links
    // in proc's root, such as self, go on as text.
    if (on_proc(dir_.get())) {
      const std::optional<int> number = descriptor_number(name);
      if (number && own_descriptors(folder)) return descriptor(*number, last);
      // the others there (cwd, root, exe, another's descriptors) are no text to walk
      if (folder.st_ino != kProcRoot) throw_os_error(EACCES, w_.shown);
    }
    if (!link_trusted(st, folder)) throw_os_error(EACCES, w_.shown);
    if (++links_ > kLinksAtMost) throw_os_error(ELOOP, w_.shown);
    const std::string text = link_text(at.get(), w_.shown);
    if (text.empty()) throw_os_error(ENOENT, w_.shown);
    std::deque<std::string> more = components(text);
    if (more.empty()) more.emplace_back(".");
    // With "c" still to take, a link to "x/y" leaves x, y, c. Relative text goes on from the
    // folder holding the link; absolute text restarts at the root.
    rest_.insert(rest_.begin(), more.begin(), more.end());
    if (last) w_.through_link = true;
    if (text.front() == '/') start(true);
    return false;
  }

  bool descriptor(int number, bool last) {
    // Nothing is walked beneath a descriptor: "/dev/fd/3/x" is ENOTDIR even where 3 is a folder.
    if (!last) throw_os_error(ENOTDIR, w_.shown);
    Fd copy(::fcntl(number, F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0) throw_os_error(errno, w_.shown);
    w_.descriptor.emplace(std::move(copy));
    w_.descriptor_number = number;
    return true;
  }

  LastLink last_link_;
  WalkedName w_;
  std::deque<std::string> rest_;
  Fd dir_{-1};
  std::string folder_;
  int links_ = 0;
};

}  // namespace

std::string WalkedName::path() const { return pypath::join(folder, leaf); }

bool link_trusted(const struct stat& link, const struct stat& folder) {
  const uid_t me = ::geteuid();
  const auto trusted = [me](uid_t uid) { return uid == me || uid == 0; };
  // A root-owned folder of mode 1777 passes, since the sticky bit keeps other users from replacing
  // the link; mode 0775 does not.
  const bool shut = (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0;
  return trusted(link.st_uid) && trusted(folder.st_uid) && shut;
}

WalkedName walk_name(const std::string& path, LastLink last) { return Walk(path, last).run(); }

Fd walk_folder(const std::string& path) {
  WalkedName w = walk_name(path);
  if (w.descriptor || !w.found) throw_os_error(w.descriptor ? ENOTDIR : ENOENT, path);
  if (!S_ISDIR(w.found->st_mode)) throw_os_error(ENOTDIR, path);
  Fd fd = open_folder(w.dir.get(), w.leaf.c_str(), path, O_NOFOLLOW);
  // The walk closed its own descriptor of the leaf, so the name is opened a second time; a
  // different folder there by now is ESTALE.
  if (!same_file(stat_of(fd.get(), path), *w.found)) throw_os_error(ESTALE, path);
  return fd;
}

std::string walked_path(const std::string& path) {
  const WalkedName w = walk_name(path);
  if (w.descriptor) throw_os_error(EINVAL, path);
  // The links are already replaced, so removing ".." as text agrees with the folders walked.
  return pypath::normpath(w.path());
}

std::string placed_path(const std::string& path) {
  const std::string native = pypath::to_native(path);
  // joined, not normalised: a ".." is the walk's to take
  std::string whole = native;
  if (!pypath::isabs(native)) {
    char cwd[PATH_MAX];
    whole = pypath::join(::getcwd(cwd, sizeof cwd) ? cwd : ".", native);
  }
  const std::string up = pypath::dirname(whole), leaf = pypath::basename(whole);
  const bool name = !leaf.empty() && leaf != "." && leaf != "..";
  try {
    return name ? pypath::join(walked_path(up), leaf) : walked_path(whole);
  } catch (const OSError& e) {
    // Steps up until the folders can be walked. With only /a present, "/a/b/c/d" fails at b, then
    // "/a/b/c" succeeds, because a walk allows its last name to be missing, and d is joined back.
    if (e.error_number == ENOENT && name && up != whole) return pypath::join(placed_path(up), leaf);
  }
  return pypath::abspath(native);
}

Fd make_folders(const std::string& path) {
  try {
    return walk_folder(path);
  } catch (const OSError& e) {
    if (e.error_number != ENOENT) throw;
  }
  const std::string native = pypath::to_native(path);
  const std::string up = pypath::dirname(native), leaf = pypath::basename(native);
  if (leaf.empty() || leaf == "." || leaf == "..") throw_os_error(ENOENT, path);
  // The recursion ends at the current folder or the root, opened directly; an empty path could not
  // be walked.
  const Fd parent = up.empty() || up == "/" ? open_folder(AT_FDCWD, up.empty() ? "." : "/", path) : make_folders(up);
  // EEXIST is accepted because another process may have made the folder meanwhile; the open below
  // still refuses a link or a plain file.
  if (::mkdirat(parent.get(), leaf.c_str(), 0755) != 0 && errno != EEXIST) throw_os_error(errno, path);
  return open_folder(parent.get(), leaf.c_str(), path, O_NOFOLLOW);
}

Fd open_found(const WalkedName& name, int flags) {
  if (!name.found) throw_os_error(ENOENT, name.shown);
  Fd fd(::openat(name.dir.get(), name.leaf.c_str(), flags | O_NOFOLLOW));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) throw_os_error(errno, name.shown);
  if (!same_file(st, *name.found)) throw_os_error(ESTALE, name.shown);
  return fd;
}

Fd open_walked(const std::string& path, int flags, mode_t mode) {
  const WalkedName w = walk_name(path, LastLink::Keep);
  // "dir/" ends here too, as its trailing separator became ".".
  if (w.leaf == "." || w.leaf == "..") throw_os_error(EISDIR, path);
  Fd fd(::openat(w.dir.get(), w.leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) throw_os_error(errno, path);
  return fd;
}

}  // namespace support
