#pragma once
// A descriptor a wait polls beside its own, made readable by another thread
// or a signal handler to end that wait at once (an eventfd), and readable
// until it is quieted. A forked child makes a bell of its own at its first
// use there, so that it never rings the parent's waits nor hears theirs.
#include <atomic>
#include <cstdint>

#include "support/process_lock.h"

namespace support {

class Bell {
 public:
  Bell();
  ~Bell();
  Bell(const Bell&) = delete;
  Bell& operator=(const Bell&) = delete;

  // The descriptor to poll for POLLIN; -1 when none could be made.
  int fd();
  // Makes fd() readable. Async-signal-safe; a bell inherited from the parent
  // and not yet made again in this process stays silent.
  void ring();
  // Makes fd() unreadable again.
  void quiet();

 private:
  void make();

  // The descriptor (low half, -1 when none) and the fork generation it was
  // made in (high half), read together.
  std::atomic<uint64_t> state_;
  ForkStamp stamp_;
};

}  // namespace support
