#pragma once
// The private area of a site folder: the hidden folder ".img.runs" that
// package runs own in each folder they write into. Everything a run stages,
// its temporary files, the folder's run record and the site lock live
// there, and a sweep after a killed run looks nowhere else: a site's own
// file or folder never matches a sweep, whatever its name.
#include <memory>
#include <string>
#include <vector>

#include "support/site_area.h"

namespace vantrel {

inline constexpr const char* kRunAreaName = support::site_area::kAreaName;

namespace run_area {

using support::site_area::Beside;
using support::site_area::Make;
using support::site_area::Of;
using support::site_area::SiteLock;
using support::site_area::Unusable;
using support::site_area::UnusableFile;
// Removes the replacement temporaries killed runs left in the area of
// `dir` (a live writer holds its own); the names removed are logged.
void SweepTemps(const std::string& dir);
// Removes the staging folders ("*.new-" and six letters or digits) killed
// runs left in the area of `dir`. Only under the site lock of `dir`.
void SweepStaging(const std::string& dir);
// Whether `path` lies in a private area (its folder or one above is one).
bool Inside(const std::string& path);

}  // namespace run_area
}  // namespace vantrel
