#pragma once
// A lock of the system offered to the host with the host lock's interface:
// acquire (blocking, with or without a time limit), release, locked. A plain
// lock: any thread may release it, as the host's own plain locks allow.
#include "support/console.h"

namespace torvane {

class HostLock {
 public:
  explicit HostLock(support::DeferringMutex& m) : m_(m) {}
  // timeout < 0 waits without limit (the host's -1); ValueError for a
  // timeout with a non-blocking call or a negative timeout other than -1.
  bool acquire(bool blocking = true, double timeout = -1);
  // RuntimeError when it is not held.
  void release();
  bool locked();

 private:
  support::DeferringMutex& m_;
};

}  // namespace torvane
