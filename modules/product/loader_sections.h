#pragma once
// The sections of config.ini that the configuration load reads: the fixed
// names, and the name families whose members it reads by number. The load
// takes its section names from here; a package never writes items of its
// own into any of them.
#include <array>
#include <string_view>

namespace corrand {

inline constexpr const char* kSectConfig = "config";
inline constexpr const char* kSectSecurity = "security";
inline constexpr const char* kSectAgentboot = "agentboot";
inline constexpr const char* kSectBootloader = "bootloader";
inline constexpr const char* kSectBootld2 = "bootld2";
inline constexpr const char* kSectSystem = "system";
inline constexpr const char* kSectCpSystem = "cp_system";
inline constexpr const char* kSectControl = "control";
inline constexpr const char* kSectTest = "test";
inline constexpr const char* kSectStorage = "storage_cfg";
inline constexpr const char* kSectPackage = "package_info";

inline constexpr std::array<const char*, 11> kLoaderSections = {
    kSectConfig, kSectSecurity, kSectAgentboot, kSectBootloader, kSectBootld2, kSectSystem,
    kSectCpSystem, kSectControl, kSectTest, kSectStorage, kSectPackage};

// Flexible images "flexfile0".. and package flexible images "pkgflx"..
inline constexpr const char* kSectFlexFamily = "flexfile";
inline constexpr const char* kSectPkgFlxFamily = "pkgflx";

// True for "DEFAULT", a section of kLoaderSections, or any name of a family.
bool IsLoaderSection(std::string_view name);

}  // namespace corrand
