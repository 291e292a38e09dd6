#include "flash/handoff/host_lock.h"

#include <chrono>
#include <thread>

#include "support/errors.h"
#include "support/host_boundary.h"
#include "support/lock_holds.h"

namespace torvane {

bool HostLock::acquire(bool blocking, double timeout) {
  if (!blocking && timeout != -1) throw support::ValueError("can't specify a timeout for a non-blocking call");
  if (timeout < 0 && timeout != -1) throw support::ValueError("timeout value must be a non-negative number");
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (!(got = m_.try_lock()) && std::chrono::steady_clock::now() < deadline) {
      if (support::in_host_call() && support::line_must_stop()) throw support::RuntimeError("the wait for a lock was stopped");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!got) return false;
  // The host's own hold: its thread's output and signal checks go on.
  support::held_for_host(m_);
  return true;
}

void HostLock::release() { support::unlock_for_host(m_); }

bool HostLock::locked() { return m_.locked(); }

}  // namespace torvane
