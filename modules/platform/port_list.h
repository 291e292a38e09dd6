#pragma once
// The machine's serial ports as sysfs lists them, without opening any: the
// device name and the hardware-id text ("USB VID:PID=1A86:7523 SER=...
// LOCATION=1-1.2:1.0" for a USB port, "n/a" otherwise). The sysfs root is a
// setting, so tests list a fixture tree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct PortEntry {
  std::string device;  // "/dev/ttyUSB0"
  std::string hwid;
};

// "/sys" unless changed.
void SetSysfsRoot(const std::string& root);
std::string GetSysfsRoot();

// Every tty that has a device behind it, by device name.
std::vector<PortEntry> ListPorts();

// The USB vendor id of the device behind a tty device name; none for a
// device that is not on USB or is not listed.
std::optional<uint16_t> UsbVendorIdOfTty(const std::string& device);

}  // namespace platform
