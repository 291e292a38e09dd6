// A thread whose waits are refused (one that keeps the host's lock for a
// read) takes a free DeferringMutex at once and is refused a held one
// without waiting, whichever form of the take; the holder keeps it, and the
// thread waits as before once the refusal ends.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/console.h"
#include "support/lock_holds.h"

namespace {

using support::DeferringMutex;

struct Take {
  const char* name;
  std::function<bool(DeferringMutex&)> take;
};

const Take kTakes[] = {
    {"lock", [](DeferringMutex& m) { return m.lock(), true; }},
    {"try_lock_for", [](DeferringMutex& m) { return m.try_lock_for(std::chrono::seconds(20)); }},
    {"lock_uninterrupted", [](DeferringMutex& m) { return support::lock_uninterrupted(m), true; }},
};

// Whether `take` on another thread, its waits refused, was refused.
bool refused_elsewhere(DeferringMutex& m, const Take& t) {
  bool refused = false;
  std::thread([&] {
    support::WaitsRefused no_waits;
    try {
      if (t.take(m)) m.unlock();
    } catch (const support::WouldWait&) {
      refused = true;
    }
  }).join();
  return refused;
}

}  // namespace

TEST(DeferringMutex, AThreadWhoseWaitsAreRefusedTakesAFreeLockAndIsRefusedAHeldOne) {
  for (const Take& t : kTakes) {
    SCOPED_TRACE(t.name);
    DeferringMutex m;
    EXPECT_FALSE(refused_elsewhere(m, t));
    EXPECT_FALSE(m.locked());
    m.lock();
    EXPECT_TRUE(refused_elsewhere(m, t));
    EXPECT_TRUE(m.held_here());
    m.unlock();
  }
}

TEST(DeferringMutex, TheRefusalEndsWithItsScope) {
  DeferringMutex m;
  m.lock();
  bool taken = false;
  std::atomic<bool> refused{false};
  std::thread waiter([&] {
    {
      support::WaitsRefused no_waits;
      EXPECT_THROW(m.lock(), support::WouldWait);
    }
    refused.store(true);
    m.lock();
    taken = m.held_here();
    m.unlock();
  });
  // The waiter's wait after the refusal ends with this release.
  while (!refused.load()) std::this_thread::yield();
  m.unlock();
  waiter.join();
  EXPECT_TRUE(taken);
}
