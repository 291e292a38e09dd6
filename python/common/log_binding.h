#pragma once
// The logging service's LogMgr and Channel, bound once per process, and a
// module's logger and channel name handed to the host as tLogMgr and ModName.
#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"

#include "platform/ventry.h"

namespace flashpy {

// Binds LogMgr and Channel unless an earlier module has bound them.
void bind_log_classes();

// Sets m.tLogMgr to `mgr` and m.ModName to `ModName`. The first form takes a
// logger the module keeps for the whole process.
void set_module_logger(flashpy::module_& m, ventry::LogMgr& mgr, const std::string& ModName);
void set_module_logger(flashpy::module_& m, std::shared_ptr<ventry::LogMgr> mgr, const std::string& ModName);

}  // namespace flashpy
