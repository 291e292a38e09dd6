// Quillet: the settings the configuration loader names.
#include "args/trans_para.h"
#include "python/common/parts.h"

FLASHPY_PART(Quillet, 10, loader) {
  m.attr("EmbedUsbDefVid") = args::EmbedUsbDefVid;
  m.attr("EmbedUsbDefPid") = args::EmbedUsbDefPid;
}
