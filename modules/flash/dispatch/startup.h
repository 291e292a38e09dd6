#pragma once
// The start-up of the top module: its log channels and the module values
// that do not live with a subsystem.
#include <cstdint>

namespace torvane {

inline constexpr const char* DEFAULT_BAUD = "115200";
inline constexpr const char* DEFAULT_PORT = "COM1";
// The host-visible holders of the chip-id constants and of the empty test record.
struct ChipIdEnumValues {};
struct TestArgValues {};

// Registers the module's channels in their order, logs the library revision
// and makes the product line.
void StartUp();

}  // namespace torvane
