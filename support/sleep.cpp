#include "support/sleep.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "support/host_boundary.h"

namespace support {

namespace {
std::atomic<int64_t> g_paused_ns{0};
}  // namespace

// One wait for the whole pause, beside the bells of what ends it (the host's
// end, a signal in the host's interruptible call): it wakes at its end or
// when one of them rings, never to look.
void sleep_s(double seconds) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto end = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  auto now = start;
  for (; now < end; now = clock::now()) {
    pollfd p[2];
    int bells[2];
    const int n = stop_bells(bells);
    for (int i = 0; i < n; ++i) p[i] = {bells[i], POLLIN, 0};
    if (line_must_stop()) break;  // after the bells are taken: a stop from here on rings them
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now).count();
    const timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    const int r = ::ppoll(p, static_cast<nfds_t>(n), &ts, nullptr);
    if (r < 0 && errno != EINTR) {
      std::this_thread::sleep_until(end);  // no wait beside the bells: the pause as asked
      now = clock::now();
      break;
    }
    if (r != 0) stop_bell_heard();
  }
  g_paused_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count(),
                        std::memory_order_relaxed);
}

int64_t paused_ns() { return g_paused_ns.load(std::memory_order_relaxed); }

}  // namespace support

int64_t flash_paused_ns() { return support::paused_ns(); }
