/*
 * Brings the module up in one pass: log channels first, then the port list, the version report and
 * the product line.
 */
#include "flash/dispatch/startup.h"

#include "flash/handoff/module_helpers.h"
#include "flash/lines/line_log.h"
#include "flash/productline/polling.h"
#include "flash/connect/port_filter.h"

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
