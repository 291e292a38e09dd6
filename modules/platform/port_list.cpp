/*
 * Turns tty names into USB identities by reading a sysfs tree. The listing and the single-name
 * lookup both climb from a tty's device link to the USB device folder above it, then read the id
 * attributes there. Each call copies the root once under its mutex, so a change of root never
 * splits one listing. A missing or unreadable attribute gives "n/a" or nullopt.
 */
#include "platform/port_list.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "support/errors.h"
#include "support/files.h"
#include "support/pytext.h"
#include "support/process_lock.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

support::ProcessMutex& root_mutex() {
  static support::ProcessMutex m;
  return m;
}
// Hold root_mutex while using the returned reference.
std::string& root_value() {
  static std::string r = "/sys";
  return r;
}

// A sysfs attribute: one short line.
std::optional<std::string> read_attr(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  support::Bytes b;
  try {
    b = support::read_file(p.string(), 127);
  } catch (const support::OSError&) {
    return std::nullopt;
  }
  return support::py::strip(std::string(b.begin(), b.end()));
}

std::optional<int64_t> read_hex_attr(const fs::path& p) {
  auto s = read_attr(p);
  // Four hex digits reach at most FFFF, which fits the uint16_t that UsbVendorIdOfTty returns.
  if (!s || s->empty() || s->size() > 4) return std::nullopt;
  try {
    return support::py::parse_int(*s, 16);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The USB device above a tty's device folder and the interface below it.
struct UsbPlace {
  fs::path usb_dev;
  std::string interface;
};

std::optional<UsbPlace> usb_place(const fs::path& tty_dir) {
  std::error_code ec;
  // Resolves the link first, so that parent_path climbs the real device tree and not class/tty.
  fs::path dev = fs::canonical(tty_dir / "device", ec);
  if (ec) return std::nullopt;
  std::string below;
  // For .../1-1.2/1-1.2:1.0/ttyUSB0 the third folder tested holds idVendor, and `below` is then
  // "1-1.2:1.0".
  for (int depth = 0; depth < 4 && dev.has_relative_path(); ++depth) {
    if (fs::is_regular_file(dev / "idVendor", ec)) return UsbPlace{dev, below};
    below = dev.filename().string();
    dev = dev.parent_path();
  }
  return std::nullopt;
}

std::string hwid_of(const fs::path& tty_dir) {
  auto place = usb_place(tty_dir);
  if (!place) return "n/a";
  auto vid = read_hex_attr(place->usb_dev / "idVendor");
  auto pid = read_hex_attr(place->usb_dev / "idProduct");
  if (!vid || !pid) return "n/a";
  std::string out = support::py::fmt("USB VID:PID=%04X:%04X", *vid, *pid);
  auto ser = read_attr(place->usb_dev / "serial");
  if (ser && !ser->empty()) out += " SER=" + *ser;
  if (!place->interface.empty()) out += " LOCATION=" + place->interface;
  return out;
}

}  // namespace

void SetSysfsRoot(const std::string& root) {
  std::lock_guard lock(root_mutex());
  root_value() = root;
}

std::string GetSysfsRoot() {
  std::lock_guard lock(root_mutex());
  return root_value();
}

std::vector<PortEntry> ListPorts() {
  std::vector<PortEntry> out;
  const fs::path dir = fs::path(GetSysfsRoot()) / "class" / "tty";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, which would end the whole listing on one entry's failure.
    std::error_code e2;
    if (!fs::exists(it->path() / "device", e2)) continue;  // virtual consoles, pseudo-terminals
    out.push_back({"/dev/" + it->path().filename().string(), hwid_of(it->path())});
  }
  // Plain text order: ttyUSB10 comes before ttyUSB2.
  std::sort(out.begin(), out.end(), [](const PortEntry& a, const PortEntry& b) { return a.device < b.device; });
  return out;
}

std::optional<uint16_t> UsbVendorIdOfTty(const std::string& device) {
  const std::string name = fs::path(device).filename().string();
  // An empty or dot name would lead to a folder that is no tty's.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto place = usb_place(fs::path(GetSysfsRoot()) / "class" / "tty" / name);
  if (!place) return std::nullopt;
  auto vid = read_hex_attr(place->usb_dev / "idVendor");
  if (!vid) return std::nullopt;
  return static_cast<uint16_t>(*vid);
}

}  // namespace platform
