// Object locks across a fork: a child gets every living one free, whatever
// the parent's other threads held, and one freed before the fork is not
// touched.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace
