#pragma once
// The one pause of the system: the calling thread waits `seconds` (fractions
// allowed). Within a host call the pause is one of its interruptible waits:
// it ends early when the call must stop, and the next exchange stops the line.

namespace support {

void sleep_s(double seconds);

}  // namespace support
