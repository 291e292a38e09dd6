#pragma once
// The one pause of the system: the calling thread waits `seconds` (fractions allowed).
#include <chrono>
#include <thread>

namespace support {

inline void sleep_s(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace support
