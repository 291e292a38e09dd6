/*
 * Clears what killed runs left in the private area of a folder, and tells whether a path lies in
 * such an area. Both sweeps derive the area from the folder and stop unless a real directory
 * stands there; what they remove goes to the log.
 */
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
#include "support/copy_intent.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"

namespace vantrel::run_area {

namespace pp = support::pypath;
namespace fs = std::filesystem;

namespace {

bool is_staging_name(const std::string& name) {
  // The last marker counts. "boot.img.new-a1B2c3" has it at 8 and is 8 + 5 + 6 = 19 long, so it
  // matches; a bare ".new-a1B2c3" has it at 0 and does not.
  const size_t at = name.rfind(".new-");
  if (at == std::string::npos || at == 0 || name.size() != at + 5 + 6) return false;
  return std::all_of(name.begin() + static_cast<long>(at) + 5, name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

namespace {
bool is_area(const std::string& area) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link with the area's name is no area and a sweep
  // is not led into another folder.
  return ::lstat(area.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void SweepTemps(const std::string& dir) {
  const std::string area = Of(dir);
  if (!is_area(area)) return;
  for (const std::string& left : support::sweep_replacement_temps(area))
    vlog()->log(fmt("removed %s, left by an earlier run", left));
  for (const std::string& left : support::copy_intent::SweepKept(area))
    vlog()->log(fmt("removed %s, left by an earlier run", left));
}

void SweepStaging(const std::string& dir) {
  const std::string area = Of(dir);
  if (!is_area(area)) return;
  std::error_code ec;
  // With the error code, an area that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(area, ec)) {
    const std::string name = e.path().filename().string();
    // is_directory follows links, so the link test must come with it: a link to a folder is left
    // alone.
    if (!is_staging_name(name) || e.is_symlink(ec) || !e.is_directory(ec)) continue;
    std::error_code rm;
    // A separate error code for the removal lets one failure be logged while the sweep goes on.
    fs::remove_all(e.path(), rm);
    if (rm) vlog()->logWarn(fmt("remove %s failed, %s", e.path().string(), rm.message()));
    else vlog()->log(fmt("removed %s, left by an earlier run", e.path().string()));
  }
}

bool Inside(const std::string& path) {
  // Tests the path's own name first, then climbs folder by folder until the root or an empty path.
  for (std::string p = pp::normpath(pp::abspath(pp::to_native(path))); !p.empty() && p != "/"; p = pp::dirname(p))
    if (pp::basename(p) == kRunAreaName) return true;
  return false;
}

}  // namespace vantrel::run_area
