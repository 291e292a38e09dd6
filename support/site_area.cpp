#include "support/site_area.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "support/errors.h"
#include "support/files.h"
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
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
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
  for (int fd : fds_) ::close(fd);
}

}  // namespace support::site_area
