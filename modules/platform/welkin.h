#pragma once
// Library revision and build information.
#include <string>
#include <utility>
#include <vector>

namespace welkin {

struct BuildInfo {
  std::string LibVersion;
  std::string LibRevision;
  std::string BuildDate;
};

const BuildInfo& GetBuildInfo();
// The library revision and build texts the top module logs at start-up.
const std::string& lib_rev_info();
const std::string& lib_build_info();
// The names a module importing everything of this one receives, in order.
std::vector<std::pair<std::string, std::string>> PublicNames();

}  // namespace welkin
