/*
 * Registers the log module names, the empty one and ModName included, before starting the port
 * list and showing the version.
 */
#include "flash/startup.h"

#include "flash/handoff_helpers.h"
#include "flash/line_log.h"
#include "flash/polling.h"
#include "flash/port_filter.h"

namespace torvane {

void StartUp() {
  ventry::LogMgr& mgr = tLogMgr();
  for (const char* name : {"Board0", "Para", "Image", "StorLib", ""}) mgr.AddMod(name);
  mgr.AddMod(ModName);
  StartPortList();
  show_svn_version();
  GetProductLine();
}

}  // namespace torvane
