#pragma once
// A product rewrite of config.ini (step 1 copies the product's files, the
// host's rgcfgfile rewrites config.ini from them) that the next load of the
// whole set judges: a load that takes the rewritten config.ini lets the
// kept files go; one that refuses it puts config.ini and the product's
// files back as step 1 found them, so that the site loads as before.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::product_rewrite {

// Before step 1's set replaces the product's files (target, source): what
// stands at each target is copied into the private area of its folder and
// listed, with the source's digest, beside config.ini. Throws.
void KeepBefore(const std::vector<std::pair<std::string, std::string>>& copies);

// A load's answer on config.ini, once it read and judged the whole set.
void Judge(int64_t load_code);

}  // namespace vantrel::product_rewrite
