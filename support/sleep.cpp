#include "support/sleep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/host_boundary.h"

namespace support {

namespace {
std::atomic<int64_t> g_paused_ns{0};
}  // namespace

void sleep_s(double seconds) {
  using clock = std::chrono::steady_clock;
  constexpr auto kSlice = std::chrono::milliseconds(20);
  const auto start = clock::now();
  const auto end = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  auto now = start;
  for (; now < end; now = clock::now()) {
    if (line_must_stop()) break;
    std::this_thread::sleep_for(std::min<clock::duration>(end - now, kSlice));
  }
  g_paused_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count(),
                        std::memory_order_relaxed);
}

int64_t paused_ns() { return g_paused_ns.load(std::memory_order_relaxed); }

}  // namespace support

int64_t flash_paused_ns() { return support::paused_ns(); }
