// A wait for a DeferringMutex on a thread that holds the host's lock (here a
// plain mutex stands for it): the wait lets the host's lock go, and once the
// mutex could be taken gives it back before it takes the host's lock again,
// so that a thread holding the host's lock and waiting for the mutex
// meanwhile gets through.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/console.h"
#include "support/host_boundary.h"

namespace {

std::mutex g_host;
std::atomic<bool> g_waiting{false};
thread_local bool t_holds_host = false;

bool wait_without_host(const std::function<void()>& wait) {
  if (!t_holds_host) return false;
  g_host.unlock();
  g_waiting.store(true);
  wait();
  g_host.lock();
  return true;
}

struct HostLockWait {
  HostLockWait() { support::set_host_lock_wait(&wait_without_host); }
  ~HostLockWait() { support::set_host_lock_wait(nullptr); }
};

}  // namespace

TEST(DeferringMutex, AWaitUnderTheHostsLockGivesTheMutexBackBeforeTakingTheHostsLock) {
  HostLockWait hook;
  support::DeferringMutex m;
  m.lock();
  std::atomic<bool> waiter_held{false};
  std::thread waiter([&] {
    std::lock_guard host(g_host);
    t_holds_host = true;
    m.lock();
    waiter_held.store(m.held_here());
    m.unlock();
  });
  while (!g_waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool got = false;
  {
    // Holding the host's lock, as the host's thread does, and waiting for the mutex.
    std::lock_guard host(g_host);
    m.unlock();
    got = m.try_lock_for(std::chrono::seconds(20));
    if (got) m.unlock();
  }
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(waiter_held.load());
}
