#pragma once
// The configuration module's log channel, which the parameter records write to.
#include <memory>

#include "platform/ventry.h"

namespace args {

inline constexpr const char* ModName = "Para";

inline std::shared_ptr<ventry::Channel> channel() { return ventry::LogMgr().ModLog(ModName); }

}  // namespace args
