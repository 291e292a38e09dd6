#include "support/sleep.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/host_boundary.h"

namespace support {

void sleep_s(double seconds) {
  using clock = std::chrono::steady_clock;
  constexpr auto kSlice = std::chrono::milliseconds(20);
  const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  for (auto now = clock::now(); now < end; now = clock::now()) {
    if (line_must_stop()) return;
    std::this_thread::sleep_for(std::min<clock::duration>(end - now, kSlice));
  }
}

}  // namespace support
