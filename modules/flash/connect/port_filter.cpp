/*
 * Lists the host's serial ports and decides from a port's hardware id text whether the filters
 * exclude it. The switches and the explicit list are folded into flag bits; the check functions
 * test these in turn and answer 1 at the first rule that hits, else 0. Both checks rest on one
 * substring test, but one knows embedded ports by a built-in id pair, the other by the caller's
 * table.
 */
#include "flash/connect/port_filter.h"

#include "common/tessary.h"
#include "flash/lines/line_control.h"
#include "flash/lines/line_log.h"
#include "platform/serial_port.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

// Exact, case-sensitive substring test; an empty pattern is the caller's error.
bool occurs(const std::string& hwid, const std::string& pattern) {
  // std::string::find reports an empty pattern at position 0, so without this throw an empty list
  // entry would match every port.
  if (pattern.empty()) throw support::ValueError("empty separator");
  return hwid.find(pattern) != std::string::npos;
}

// Four padded uppercase digits: a vendor id of 0x1a2 is written 01A2. The match is case-sensitive,
// so a hardware id in lowercase hex is not recognised.
std::string embed_pattern() { return fmt("VID:PID=%04X:%04X", EmbedUsbVid, EmbedUsbPid); }

}  // namespace

const std::vector<platform::PortEntry>& StartPortList() {
  // Filled on the first call and kept, so ports plugged in later are missing here; FindCom
  // enumerates afresh instead.
  static const std::vector<platform::PortEntry> plist = platform::ListPorts();
  return plist;
}

void list_com() { ListComPorts(StartPortList()); }

void ListComPorts(const std::vector<platform::PortEntry>& plist) {
  auto c = ModLog(TopModName);
  c->log("----- useful serial port list ------------------------");
  if (plist.empty()) c->log("No useful port!");
  for (const auto& entry : plist) {
    try {
      // Opening is the test itself: whatever standard exception it raises, the port is shown as
      // busy and the listing goes on.
      platform::SerialPort port(entry.device, 115200, 60);
      c->log(fmt("- Port : %s", port.port()));
      port.close();
    } catch (const std::exception&) {
      c->log(fmt("- Port : %s, busy", entry.device));
    }
  }
  c->log("");
}

int64_t FindCom(const Request& args) {
  const auto ports = platform::ListPorts();
  if (ports.empty()) {
    ModLog(TopModName)->log("No useful port!");
    return 0;
  }
  for (const auto& entry : ports)
    if (entry.device == args.port) return 1;
  return 0;
}

int64_t IsEmbedCom(const std::string& hwid) { return occurs(hwid, embed_pattern()) ? 1 : 0; }

int64_t IsExternCom(const std::string& hwid) { return IsEmbedCom(hwid) != 0 ? 0 : 1; }

int64_t IsExplicitCom(const std::string& hwid, const std::vector<std::string>& list) {
  for (const auto& entry : list)
    if (occurs(hwid, entry)) return 1;
  return 0;
}

int64_t ComFilterFlags(int64_t filter_embedusb, int64_t filter_externcom, const std::vector<std::string>& list) {
  int64_t flags = 0;
  if (filter_embedusb != 0) flags += tessary::FilterTypeEmbedUsb;
  if (filter_externcom != 0) flags += tessary::FilterTypeExternCom;
  if (!list.empty()) flags += tessary::FilterTypeExplicitCom;
  return flags;
}

int64_t GetComFilterFlags(const args::Configuration& args) {
  return ComFilterFlags(args.filter_embedusb, args.filter_externcom, args.filter_explicitcom_list);
}

const std::vector<std::string>& GetComFilterExpltList(const args::Configuration& args) { return args.filter_explicitcom_list; }

int64_t CheckComFiltered(const std::string& hwid, int64_t flags, const std::vector<std::string>& list) {
  if ((flags & tessary::FilterTypeEmbedUsb) && IsEmbedCom(hwid) != 0) return 1;
  // External is the exact opposite of embedded, even for an empty hardware id, so both flags
  // together filter every port.
  if ((flags & tessary::FilterTypeExternCom) && IsExternCom(hwid) != 0) return 1;
  if ((flags & tessary::FilterTypeExplicitCom) && IsExplicitCom(hwid, list) != 0) return 1;
  return 0;
}

int64_t CheckEmbHwidListFiltered(const std::string& hwid, const std::vector<USBHwidClass>& HwidList) {
  for (const auto& id : HwidList)
    if (occurs(hwid, "VID:PID=" + id.usb_vid + ":" + id.usb_pid)) return 1;
  return 0;
}

int64_t ChkComCustFilteredLists(const std::string& hwid, int64_t flags, const std::vector<std::string>& explicit_list,
                                const std::vector<USBHwidClass>& hwid_list) {
  // With an empty table no port counts as embedded, so the external flag then filters them all.
  const int64_t embedded = CheckEmbHwidListFiltered(hwid, hwid_list);
  if ((flags & tessary::FilterTypeEmbedUsb) && embedded == 1) return 1;
  if ((flags & tessary::FilterTypeExternCom) && embedded != 1) return 1;
  if ((flags & tessary::FilterTypeExplicitCom) && IsExplicitCom(hwid, explicit_list) != 0) return 1;
  return 0;
}

}  // namespace torvane
