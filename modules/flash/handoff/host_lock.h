#pragma once
// A C++ mutex offered to the host with the host lock's interface: acquire
// (blocking, with or without a time limit), release, locked. Only the
// thread that acquired it may release it.
#include <atomic>
#include <mutex>
#include <thread>

#include "support/console.h"

namespace torvane {

class HostLock {
 public:
  explicit HostLock(support::DeferringMutex& m) : m_(m) {}
  // timeout < 0 waits without limit (the host's -1); ValueError for a
  // timeout with a non-blocking call or a negative timeout other than -1.
  bool acquire(bool blocking = true, double timeout = -1);
  // RuntimeError when the calling thread does not hold it through this object.
  void release();
  bool locked();

 private:
  support::DeferringMutex& m_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace torvane
