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

// m.tLogMgr and m.ModName; the first form takes a logger kept for the process.
void set_module_logger(flashpy::module_& m, ventry::LogMgr& mgr, const std::string& ModName);
void set_module_logger(flashpy::module_& m, std::shared_ptr<ventry::LogMgr> mgr, const std::string& ModName);

}  // namespace flashpy
