/*
 * Holds the version, revision and compile time of the build in one record, from which the two text
 * accessors and the name list are answered.
 */
#include "platform/welkin.h"

#ifndef FLASH_VERSION
#define FLASH_VERSION "0.1.0"
#endif
#ifndef FLASH_REVISION
#define FLASH_REVISION "unknown"
#endif

namespace welkin {

const BuildInfo& GetBuildInfo() {
  // Built on the first call and kept until exit, so the references handed out stay valid.
  static const BuildInfo info{FLASH_VERSION, FLASH_REVISION, __DATE__ " " __TIME__};
  return info;
}

const std::string& lib_rev_info() { return GetBuildInfo().LibRevision; }
const std::string& lib_build_info() { return GetBuildInfo().BuildDate; }

std::vector<std::pair<std::string, std::string>> PublicNames() {
  const BuildInfo& b = GetBuildInfo();
  return {{"LibVersion", b.LibVersion},
          {"LibRevision", b.LibRevision},
          {"BuildDate", b.BuildDate},
          {"lib_rev_info", b.LibRevision},
          {"lib_build_info", b.BuildDate}};
}

}  // namespace welkin
