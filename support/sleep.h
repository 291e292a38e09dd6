#pragma once
// The one pause of the system: the calling thread waits `seconds` (fractions
// allowed). Within a host call the pause is one of its interruptible waits:
// it ends early when the call must stop, and the next exchange stops the line.
#include <cstdint>

namespace support {

void sleep_s(double seconds);

// The time every pause of the process has taken so far, in nanoseconds, by
// the pause's own clock (from its start to its return, oversleep included).
int64_t paused_ns();

}  // namespace support

// The same for a tool that loads the library alone (the benchmarks).
extern "C" int64_t flash_paused_ns();
