#include "support/site_area.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "support/errors.h"
#include "support/files.h"
#include "support/name_walk.h"
#include "support/process_lock.h"
#include "support/pypath.h"

namespace support::site_area {

namespace pp = support::pypath;
namespace fs = std::filesystem;

std::string Of(const std::string& dir) {
  const std::string d = pp::to_native(dir);
  return pp::join(d.empty() ? "." : d, kAreaName);
}

std::string Beside(const std::string& path) { return Of(pp::dirname(pp::to_native(path))); }

namespace {

// What stands at a name, as a refusal says it.
std::string what_stands(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path to = fs::read_symlink(path, ec);
    return ec ? "a symbolic link" : "a symbolic link to " + to.string();
  }
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISREG(st.st_mode)) return "a file";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a device";
}

// The folder itself, or while it is not made the nearest name above it
// that exists: a folder (a link to one counts).
std::optional<std::string> folder_in_way(const std::string& dir) {
  for (std::string p = dir;; p = pp::dirname(p)) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return std::nullopt;
      if (::lstat(p.c_str(), &st) != 0) return p + " cannot be examined: make it a folder, and run again";
      const std::string where = p == dir ? "" : ", where the folder " + dir + " is to be made";
      return p + " is " + what_stands(p, st) + where + ": remove it, or configure another folder, and run again";
    }
    if (errno != ENOENT && errno != ENOTDIR)  // ENOTDIR: a name above is no folder, said below
      return p + " cannot be examined (" + std::strerror(errno) + "): make it a folder this "
                                    "process can enter, and run again";
    if (struct stat lst {}; ::lstat(p.c_str(), &lst) == 0)  // a link to nothing
      return p + " is " + what_stands(p, lst) + ", which names nothing: remove the link, or make the folder it "
                                                "names, and run again";
    const std::string up = pp::dirname(p);
    if (up.empty() || up == p) return std::nullopt;
  }
}

// The site lock's file `file`: nothing yet, or a plain file of its own (a
// folder or a link there cannot be opened as the lock).
std::optional<std::string> lock_in_way(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return file + " is " + what_stands(file, st) + ", not the site lock file the tool takes: remove " +
         (S_ISLNK(st.st_mode) ? "the link" : "it") + " and run again";
}

}  // namespace

std::optional<std::string> Unusable(const std::string& given) {
  const std::string dir = placed_path(given.empty() ? "." : given);
  if (auto why = folder_in_way(dir)) return why;
  const std::string area = Of(dir);
  struct stat st {};
  if (::lstat(area.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode))
    return area + " is " + what_stands(area, st) + ", not the folder the tool keeps its run records in: remove " +
           (S_ISLNK(st.st_mode) ? "the link" : "it") + " and run again";
  // Files are staged in the area and renamed into the folder: one file system.
  if (struct stat folder {}; ::stat(dir.c_str(), &folder) == 0 && folder.st_dev != st.st_dev)
    return area + " is on another file system than " + dir + " (a mount there), where the tool cannot move "
                  "its files from it into the folder: unmount it or remove it, and run again";
  if (::faccessat(AT_FDCWD, area.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0)
    return area + " is a folder this process cannot read and write (" + std::strerror(errno) +
           "): give it access to the folder, and run again";
  return lock_in_way(pp::join(area, kLockName));
}

std::optional<std::string> UnusableFile(const std::string& given) {
  if (given.empty()) return std::nullopt;
  const std::string path = pp::to_native(given);
  struct stat st {}, to {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ::stat(path.c_str(), &to) == 0) return std::nullopt;
  return path + " is " + what_stands(path, st) + ", which names nothing: remove the link, or point it at an "
                                                 "existing file, and run again";
}

namespace {

std::optional<std::string> log_in_way(const std::string& path, const struct stat& st) {
  const char* way = ": remove it, and run again";
  if (!S_ISREG(st.st_mode)) return path + " is " + what_stands(path, st) + ", not a log file the tool writes" + way;
  if (st.st_nlink != 1)
    return path + " is another name of a file (" + std::to_string(st.st_nlink) +
           " names), not a log file of the tool's own" + way;
  if (st.st_uid != ::geteuid()) return path + " is a file of another user, not a log file of the tool's own" + way;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> UnusableLog(const std::string& given) {
  const std::string path = pp::to_native(given);
  if (auto why = Unusable(pp::dirname(path))) return why;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return log_in_way(path, st);
}

std::optional<std::string> UnusableLog(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return path + " cannot be examined (" + std::strerror(errno) + ")";
  return log_in_way(path, st);
}

std::string Make(const std::string& dir) {
  const std::string area = Of(dir);
  if (auto why = Unusable(dir)) throw OSError(ENOTDIR, *why);
  // made through the walk: never through a link another user can change
  make_folders(area);
  struct stat st {};
  if (::lstat(area.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw_os_error(ENOTDIR, area);
  return area;
}

namespace {

// The lock files this process holds or is opening: a forked child closes
// its copies, so that a lock ends with the parent's hold, not the child's.
struct HeldLocks {
  struct Entry {
    std::string file;
    int fd;  // -1 while its open is under way
  };
  ProcessMutex mutex;
  Published<std::vector<Entry>> entries{std::make_shared<const std::vector<Entry>>()};

  HeldLocks() {
    on_fork_child([this] {
      for (const Entry& e : *entries.get()) {
        if (e.fd >= 0) {
          ::close(e.fd);
          continue;
        }
        struct stat f {};
        if (::stat(e.file.c_str(), &f) != 0) continue;
        for (int fd : descriptors_where([&f](const struct stat& st) {
               return st.st_dev == f.st_dev && st.st_ino == f.st_ino;
             }))
          ::close(fd);
      }
      entries.set(std::make_shared<const std::vector<Entry>>());
    });
  }
  template <class F>
  void change(F&& f) {
    std::lock_guard lock(mutex);
    auto next = std::make_shared<std::vector<Entry>>(*entries.get());
    f(*next);
    entries.set(std::move(next));
  }
};
HeldLocks& held_locks() {
  static auto* held = new HeldLocks();
  return *held;
}
// Made when the library loads, not by a thread's first use.
[[maybe_unused]] const bool g_held_made = (held_locks(), true);

// Opens the lock file `file`, known to the fork hook before and after.
int open_lock(const std::string& file) {
  HeldLocks& held = held_locks();
  held.change([&](auto& v) { v.push_back({file, -1}); });
  int fd = -1, err = 0;
  try {
    fd = open_walked(file, O_RDWR | O_CREAT, 0644).release();
  } catch (const OSError& e) {
    err = e.error_number;
  }
  held.change([&](auto& v) {
    for (auto& e : v)
      if (e.fd == -1 && e.file == file) {
        if (fd >= 0) {
          e.fd = fd;
        } else {
          e.file.clear();
        }
        break;
      }
    std::erase_if(v, [](const HeldLocks::Entry& e) { return e.file.empty(); });
  });
  errno = err;
  return fd;
}

void close_lock(int fd) {
  held_locks().change([fd](auto& v) { std::erase_if(v, [fd](const HeldLocks::Entry& e) { return e.fd == fd; }); });
  ::close(fd);
}

}  // namespace

std::unique_ptr<SiteLock> SiteLock::Take(std::vector<std::string> dirs, std::string& busy) {
  // One lock file per area, each once, in one order.
  std::vector<std::pair<std::string, std::string>> areas;
  for (const std::string& d : dirs) {
    if (d.empty()) continue;
    // The folder the walk leads to (one not made yet, as given): a link on
    // the way that another user can change refuses the lock.
    std::string real = pp::normpath(pp::abspath(pp::to_native(d)));
    try {
      real = walked_path(real);
    } catch (const OSError& e) {
      if (e.error_number != ENOENT) throw;
    }
    areas.emplace_back(real, "");
  }
  std::sort(areas.begin(), areas.end());
  areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
  std::unique_ptr<SiteLock> lock(new SiteLock);
  for (auto& [d, area] : areas) {
    area = Make(d);
    const std::string file = pp::join(area, kLockName);
    if (auto why = lock_in_way(file)) throw OSError(EEXIST, *why);
    const int fd = open_lock(file);
    if (fd < 0) throw_os_error(errno, file);
    lock->fds_.push_back(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) throw_os_error(errno, file);
      busy = d;
      return nullptr;
    }
  }
  return lock;
}

SiteLock::~SiteLock() {
  for (int fd : fds_) close_lock(fd);
}

}  // namespace support::site_area
