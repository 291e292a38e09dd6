#include "flash/handoff/host_lock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "support/errors.h"
#include "support/call_facts.h"
#include "support/lock_holds.h"

namespace torvane {

namespace {

// A wait's slice: the lock's own wait wakes at its release, the stop of a
// host call is looked at between slices.
constexpr auto kSlice = std::chrono::milliseconds(20);

// The timeout as the host's lock converts it, before any other check.
void check_timeout(double timeout) {
  if (std::isnan(timeout)) throw support::ValueError("Invalid value NaN (not a number)");
  // Nanoseconds in 64 bits, as the host keeps a time.
  if (std::abs(timeout) >= 9223372036.854775807) throw support::OverflowError("timestamp out of range for platform time_t");
}

}  // namespace

bool HostLock::acquire(bool blocking, double timeout) {
  check_timeout(timeout);
  if (!blocking && timeout != -1) throw support::ValueError("can't specify a timeout for a non-blocking call");
  if (timeout < 0 && timeout != -1) throw support::ValueError("timeout value must be positive");
  if (m_.held_here()) {
    // Not re-entrant: a second blocking acquire from the holder never returns
    // on the host either; refuse it instead of deadlocking.
    if (!blocking || timeout >= 0) return false;
    throw support::RuntimeError("lock already held by this thread");
  }
  bool got = false;
  if (!blocking) {
    got = m_.try_lock();
  } else if (timeout < 0) {
    m_.lock();
    got = true;
  } else {
    using clock = std::chrono::steady_clock;
    // Beyond a century is a wait without end, which the clock cannot add.
    const std::chrono::duration<double> wait(std::min(timeout, 3.0e9));
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(wait);
    while (!(got = m_.try_lock_for(std::min<clock::duration>(deadline - clock::now(), kSlice))) && clock::now() < deadline)
      if (support::call_must_stop()) throw support::WaitStopped("the wait for a lock was stopped");
  }
  if (!got) return false;
  // The host's own hold: its thread's output and signal checks go on.
  support::held_for_host(m_);
  return true;
}

void HostLock::release() { support::unlock_for_host(m_); }

bool HostLock::locked() { return m_.locked(); }

}  // namespace torvane
