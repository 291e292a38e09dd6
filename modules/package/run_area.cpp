#include "package/run_area.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "package/vlog.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"

namespace vantrel::run_area {

namespace pp = support::pypath;
namespace fs = std::filesystem;

namespace {

constexpr char kLockName[] = "lock";

bool is_staging_name(const std::string& name) {
  const size_t at = name.rfind(".new-");
  if (at == std::string::npos || at == 0 || name.size() != at + 5 + 6) return false;
  return std::all_of(name.begin() + static_cast<long>(at) + 5, name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

std::string Of(const std::string& dir) {
  const std::string d = pp::to_native(dir);
  return pp::join(d.empty() ? "." : d, kRunAreaName);
}

std::string Beside(const std::string& path) { return Of(pp::dirname(pp::to_native(path))); }

std::string Make(const std::string& dir) {
  const std::string area = Of(dir);
  struct stat st {};
  if (::lstat(area.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) support::throw_os_error(ENOTDIR, area);
    return area;
  }
  support::make_dirs(area);
  if (::lstat(area.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) support::throw_os_error(ENOTDIR, area);
  return area;
}

namespace {
bool is_area(const std::string& area) {
  struct stat st {};
  return ::lstat(area.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void SweepTemps(const std::string& dir) {
  const std::string area = Of(dir);
  if (!is_area(area)) return;
  for (const std::string& left : support::sweep_replacement_temps(area))
    vlog()->log(fmt("removed %s, left by an earlier run", left));
}

void SweepStaging(const std::string& dir) {
  const std::string area = Of(dir);
  if (!is_area(area)) return;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(area, ec)) {
    const std::string name = e.path().filename().string();
    if (!is_staging_name(name) || e.is_symlink(ec) || !e.is_directory(ec)) continue;
    std::error_code rm;
    fs::remove_all(e.path(), rm);
    if (rm) vlog()->logWarn(fmt("remove %s failed, %s", e.path().string(), rm.message()));
    else vlog()->log(fmt("removed %s, left by an earlier run", e.path().string()));
  }
}

bool Inside(const std::string& path) {
  for (std::string p = pp::normpath(pp::abspath(pp::to_native(path))); !p.empty() && p != "/"; p = pp::dirname(p))
    if (pp::basename(p) == kRunAreaName) return true;
  return false;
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
    if (fd < 0) support::throw_os_error(errno, file);
    lock->fds_.push_back(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) support::throw_os_error(errno, file);
      busy = d;
      return nullptr;
    }
  }
  return lock;
}

SiteLock::~SiteLock() {
  for (int fd : fds_) ::close(fd);
}

}  // namespace vantrel::run_area
