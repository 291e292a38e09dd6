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
// end, a signal in the host's interruptible call): it wakes when one of them
// rings, never to look. A poll's time-out may end a thousandth of it late
// (the kernel's slack for polls; a two-hundredth in a niced thread): the poll
// ends that much early and the rest is slept to the end.
void sleep_s(double seconds) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto length = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  const auto end = start + length;
  const auto polled = end - length / 200 - std::chrono::microseconds(100);
  auto now = start;
  bool stop = false;
  for (; now < polled; now = clock::now()) {
    pollfd p[2];
    int bells[2];
    const int n = stop_bells(bells);
    for (int i = 0; i < n; ++i) p[i] = {bells[i], POLLIN, 0};
    if ((stop = line_must_stop())) break;  // after the bells are taken: a stop from here on rings them
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(polled - now).count();
    const timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    const int r = ::ppoll(p, static_cast<nfds_t>(n), &ts, nullptr);
    if (r < 0 && errno != EINTR) break;  // no wait beside the bells: the pause as asked
    if (r != 0) stop_bell_heard();
  }
  if (!stop && now < end && !line_must_stop()) {
    std::this_thread::sleep_until(end);
    now = clock::now();
  }
  g_paused_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count(),
                        std::memory_order_relaxed);
}

int64_t paused_ns() { return g_paused_ns.load(std::memory_order_relaxed); }

}  // namespace support

int64_t flash_paused_ns() { return support::paused_ns(); }
