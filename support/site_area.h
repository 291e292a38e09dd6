#pragma once
// The private area of a site folder: the hidden folder ".img.runs" that
// the tool owns in each folder package runs and configuration rewrites
// write into, and the site lock on it, which the package steps and the
// rewrites of config.ini share.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support::site_area {

inline constexpr char kAreaName[] = ".img.runs";
// The site lock's file inside an area.
inline constexpr char kLockName[] = "lock";

// Why a run cannot use the folder `dir` ("" is the working folder), said as
// the path, what stands there and the way out: what stands at its name (or,
// while it is not made yet, at the nearest name above it) is no folder, or
// its area is no folder of the tool's own (a file, a symbolic link) or one
// this process cannot read and write, or the site lock's file in it is no
// plain file (a folder, a link). Nullopt when nothing is in the way.
std::optional<std::string> Unusable(const std::string& dir);
// Why a run cannot write the file `path` it was given: a symbolic link
// that leads to nothing (written through, it would make the file, and any
// missing folders, wherever it points).
std::optional<std::string> UnusableFile(const std::string& path);
// Why a run cannot append to the log file `path` it keeps beside a site's
// files: what stands at the name is no plain file of this user's alone (a
// pipe, a device, a folder, a symbolic link, another name of a site file,
// another user's file). Nullopt when nothing stands there or the file can
// be appended to.
std::optional<std::string> UnusableLog(const std::string& path);
// The same for the file already opened as `fd` at `path`.
std::optional<std::string> UnusableLog(int fd, const std::string& path);

// The area of folder `dir` ("" is the working folder); nothing is made.
std::string Of(const std::string& dir);
// The area of the folder holding `path`.
std::string Beside(const std::string& path);
// The area of `dir`, made when missing (with `dir`). Throws OSError with
// the text of Unusable when the folder or its area cannot be used.
std::string Make(const std::string& dir);

// The site lock: an exclusive flock on the lock file of the areas of the
// given folders, taken at once or not at all, released when the lock goes.
class SiteLock {
 public:
  // Null with `busy` the folder whose lock another holder has; throws
  // OSError when an area or its lock file cannot be made.
  static std::unique_ptr<SiteLock> Take(std::vector<std::string> dirs, std::string& busy);
  ~SiteLock();
  SiteLock(const SiteLock&) = delete;
  SiteLock& operator=(const SiteLock&) = delete;

 private:
  SiteLock() = default;
  std::vector<int> fds_;
};

}  // namespace support::site_area
