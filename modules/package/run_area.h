#pragma once
// The private area of a site folder: the hidden folder ".img.runs" that
// package runs own in each folder they write into. Everything a run stages,
// its temporary files, the folder's run record and the site lock live
// there, and a sweep after a killed run looks nowhere else: a site's own
// file or folder never matches a sweep, whatever its name.
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

inline constexpr char kRunAreaName[] = ".img.runs";

namespace run_area {

// The area of folder `dir` ("" is the working folder); nothing is made.
std::string Of(const std::string& dir);
// The area of the folder holding `path`.
std::string Beside(const std::string& path);
// The area of `dir`, made when missing (with `dir`). Throws OSError when
// something other than a folder stands at its name.
std::string Make(const std::string& dir);
// Removes the replacement temporaries killed runs left in the area of
// `dir` (a live writer holds its own); the names removed are logged.
void SweepTemps(const std::string& dir);
// Removes the staging folders ("*.new-" and six letters or digits) killed
// runs left in the area of `dir`. Only under the site lock of `dir`.
void SweepStaging(const std::string& dir);
// Whether `path` lies in a private area (its folder or one above is one).
bool Inside(const std::string& path);

// The site lock: an exclusive flock on the lock file of the areas of the
// given folders, taken at once or not at all, released when the lock goes.
class SiteLock {
 public:
  // Null with `busy` the folder whose lock another process holds; throws
  // OSError when an area or its lock file cannot be made.
  static std::unique_ptr<SiteLock> Take(std::vector<std::string> dirs, std::string& busy);
  ~SiteLock();
  SiteLock(const SiteLock&) = delete;
  SiteLock& operator=(const SiteLock&) = delete;

 private:
  SiteLock() = default;
  std::vector<int> fds_;
};

}  // namespace run_area
}  // namespace vantrel
