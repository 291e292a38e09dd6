#pragma once
// Locks and shared values of the process across the host's forks. A fork
// copies the process at an instant another thread chose. It waits for none
// of the system's locks: each is a ProcessMutex (or a DeferringMutex, on the
// same rule), which a forked child finds free unless the forking thread held
// it; it waits only for calls into a library whose own locks a child could
// not take again (ForkWaitsFor). A value a child inherits is published whole
// by one pointer swap (Published); the rest its owner makes new there (on_fork_child).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace support {

// Counts the forks of this process's line of ancestors: a child's is its
// parent's plus one. Stepped in the child by every fork, before anything
// else runs there.
uint64_t fork_generation();
// In a forked child: the thread that forked (the only one the child got).
std::thread::id fork_thread();

// The rule of every lock below: a lock made or last renewed in an earlier
// generation is renewed by its first user in this one. `renew` runs once,
// with no other user of the lock under way.
class ForkStamp {
 public:
  ForkStamp() : stamp_(fork_generation() * 2) {}
  template <class Renew>
  void check(Renew&& renew) {
    if (stamp_.load(std::memory_order_acquire) != fork_generation() * 2) renew_slow(std::forward<Renew>(renew));
  }

 private:
  template <class Renew>
  void renew_slow(Renew&& renew);
  // generation * 2: renewed in it; generation * 2 + 1: being renewed in it.
  std::atomic<uint64_t> stamp_;
};

template <class Renew>
void ForkStamp::renew_slow(Renew&& renew) {
  const uint64_t now = fork_generation() * 2;
  for (;;) {
    uint64_t seen = stamp_.load(std::memory_order_acquire);
    if (seen == now) return;
    if (seen == now + 1) {  // another thread of this process renews it
      std::this_thread::yield();
      continue;
    }
    if (stamp_.compare_exchange_weak(seen, now + 1, std::memory_order_acq_rel)) {
      renew();
      stamp_.store(now, std::memory_order_release);
      return;
    }
  }
}

// The one plain mutex of the system, for a process-wide lock and for a lock
// inside an object alike: a forked child finds it free (a thread of the
// parent that held it is gone; the forking thread holds none of these, as
// nothing it guards calls out). Used as std::mutex.
class ProcessMutex {
 public:
  ProcessMutex() = default;
  ProcessMutex(const ProcessMutex&) = delete;
  ProcessMutex& operator=(const ProcessMutex&) = delete;
  void lock() {
    renew();
    m_.lock();
  }
  bool try_lock() {
    renew();
    return m_.try_lock();
  }
  void unlock() { m_.unlock(); }

 private:
  void renew() {
    stamp_.check([this] { new (&m_) std::mutex(); });
  }
  ForkStamp stamp_;
  std::mutex m_;
};

// A value that threads read and replace whole, and that a forked child
// inherits as it stood: each version is made before it is published by one
// pointer swap, so the child finds the last one whole, whatever the parent's
// threads were doing.
template <class T>
class Published {
 public:
  Published() = default;
  explicit Published(std::shared_ptr<const T> v) : box_(new Box{std::move(v)}) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;
  // Never freed: a child may be forked while a version is being dropped.
  ~Published() = default;

  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    const Box* b = box_.load(std::memory_order_acquire);
    return b ? b->value : nullptr;
  }
  void set(std::shared_ptr<const T> v) {
    auto* fresh = new Box{std::move(v)};
    const Box* old;
    {
      std::lock_guard lock(mutex_);
      old = box_.exchange(fresh, std::memory_order_acq_rel);
    }
    delete old;
  }
  // f(the current value) -> the next; one change at a time.
  template <class F>
  void update(F&& f) {
    std::lock_guard lock(change_);
    set(f(get()));
  }

 private:
  struct Box {
    std::shared_ptr<const T> value;
  };
  mutable ProcessMutex mutex_;  // a reader's copy against the old version's drop
  ProcessMutex change_;
  std::atomic<const Box*> box_{nullptr};
};

// A call into a library whose own locks a forked child could never take
// again (OpenSSL's tables and decoders), or a descriptor made before what a
// child drops knows of it: a fork waits until no thread is inside one, and
// none enters while it forks. Nothing inside may wait for
// what a forking thread holds (the interpreter, a lock of the system).
class ForkWaitsFor {
 public:
  ForkWaitsFor();
  ~ForkWaitsFor();
  ForkWaitsFor(const ForkWaitsFor&) = delete;
  ForkWaitsFor& operator=(const ForkWaitsFor&) = delete;
};

// What the owner of mutable process state makes new in a forked child (the
// parent's calls, claims, ports, log writers), run by the host's fork hook
// in the order the owners joined. Joining takes no lock; an owner joins once.
void on_fork_child(std::function<void()> renew);
// Run in a forked child by the host's fork hook, before the host's own code.
void after_fork_in_child();

}  // namespace support
