#pragma once
// The private area of a site folder: the hidden folder ".img.runs" that
// the tool owns in each folder package runs and configuration rewrites
// write into, and the site lock on it, which the package steps and the
// rewrites of config.ini share.
#include <memory>
#include <string>
#include <vector>

namespace support::site_area {

inline constexpr char kAreaName[] = ".img.runs";
// The site lock's file inside an area.
inline constexpr char kLockName[] = "lock";

// The area of folder `dir` ("" is the working folder); nothing is made.
std::string Of(const std::string& dir);
// The area of the folder holding `path`.
std::string Beside(const std::string& path);
// The area of `dir`, made when missing (with `dir`). Throws OSError when
// something other than a folder stands at its name.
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
