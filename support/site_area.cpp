#include "support/site_area.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "support/errors.h"
#include "support/files.h"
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

std::string Make(const std::string& dir) {
  const std::string area = Of(dir);
  struct stat st {};
  if (::lstat(area.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw_os_error(ENOTDIR, area);
    return area;
  }
  make_dirs(area);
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
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  const int err = errno;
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
    std::string real = pp::normpath(pp::abspath(pp::to_native(d)));
    std::error_code ec;
    if (fs::path c = fs::weakly_canonical(real, ec); !ec) real = c.string();
    areas.emplace_back(real, "");
  }
  std::sort(areas.begin(), areas.end());
  areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
  std::unique_ptr<SiteLock> lock(new SiteLock);
  for (auto& [d, area] : areas) {
    area = Make(d);
    const std::string file = pp::join(area, kLockName);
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
