// Object locks across a fork: a child gets every living one free, whatever
// the parent's other threads held, and one freed before the fork is not
// touched. An owner joins while a fork waits for a lock it holds.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/console.h"
#include "support/lifecycle.h"

namespace {

TEST(ObjectMutex, AForkedChildGetsEveryLivingOneFree) {
  support::ObjectMutex held, free_one;
  auto gone = std::make_unique<support::ObjectMutex>();
  gone.reset();
  std::atomic<bool> taken{false}, done{false};
  std::thread holder([&] {
    std::lock_guard lock(held);
    taken = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  support::before_fork();
  const pid_t child = fork();
  if (child == 0) {
    support::after_fork_in_child();
    const bool both = held.try_lock() && free_one.try_lock();
    _exit(both ? 0 : 1);
  }
  support::after_fork_in_parent();
  EXPECT_FALSE(held.try_lock());  // the parent's holder still has it
  done = true;
  holder.join();
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A lock made on first use under a lock the fork takes (a key store made
// while a line holds its image lock): the fork waits for the holder, which
// must be able to join meanwhile and let go.
TEST(ForkHooks, AnOwnerJoinsWhileAForkWaitsForItsLock) {
  static support::DeferringMutex ranked;
  static std::mutex made_late;
  support::add_fork_hooks(support::kForkRankImageLock, support::lock_fork_hooks(ranked));
  std::atomic<bool> holding{false};
  auto holder = std::async(std::launch::async, [&] {
    std::lock_guard lock(ranked);
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the fork is waiting by now
    support::renew_in_child(made_late);
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto forking = std::async(std::launch::async, [] {
    support::before_fork();
    support::after_fork_in_parent();
  });
  if (forking.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the fork and the joining owner wait for each other";
    _exit(1);
  }
  holder.get();
}

}  // namespace
