#pragma once
// Holds of a DeferringMutex beyond its plain lock: the host's own hold, a
// wait that is not interrupted, and a hold that its holder's nested work
// shares.
#include "support/console.h"

namespace support {

// Blocks without a check of the host's interruption (a release path).
void lock_uninterrupted(DeferringMutex& m);
// The host's own hold (a host thread runs its code while it holds it): not
// counted as a lock of the system, so this thread's output and signal checks
// go on. RuntimeError on a second acquire by the holder, and on a release of
// a lock the host does not hold (any of its threads may release its hold).
void lock_for_host(DeferringMutex& m);
void unlock_for_host(DeferringMutex& m);
// Makes a hold this thread just took the host's own (as lock_for_host).
void held_for_host(DeferringMutex& m);

// Holds m for one scope unless this thread holds it already (the host's
// hold around a call of its own).
class HoldUnlessHere {
 public:
  enum Wait { kInterruptible, kUninterrupted };
  explicit HoldUnlessHere(DeferringMutex& m, Wait w = kInterruptible) : m_(m.held_here() ? nullptr : &m) {
    if (!m_) return;
    if (w == kInterruptible)
      m_->lock();
    else
      lock_uninterrupted(*m_);
  }
  ~HoldUnlessHere() {
    if (m_) m_->unlock();
  }
  HoldUnlessHere(const HoldUnlessHere&) = delete;
  HoldUnlessHere& operator=(const HoldUnlessHere&) = delete;

 private:
  DeferringMutex* m_;
};

}  // namespace support
