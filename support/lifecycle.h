#pragma once
// The process's life as the host leads it: one exit hook and one fork
// handler for the whole process, whichever module the host imports first.
//
// Around the host's fork, every owner of a process-wide lock or counter
// takes part through its hooks: `before` takes its lock (owners in rank
// order, the lowest first: the module lock, the image lock, the line table,
// the log), `parent` releases it, `child` releases it and resets what the
// parent's other threads held there (their calls, their line claims, their
// ports). In the child only the forking thread runs.
#include <functional>
#include <mutex>
#include <new>

#include "support/console.h"

namespace support {

struct ForkHooks {
  std::function<void()> before;
  std::function<void()> parent;
  std::function<void()> child;
};
void add_fork_hooks(int rank, ForkHooks hooks);
// The hooks of a lock that only guards: taken before, released after (a lock
// the forking thread holds itself stays held, in both processes). `reset`
// runs in the child with the lock held.
ForkHooks lock_fork_hooks(DeferringMutex& m, std::function<void()> reset = {});

// Ranks of the owners, in the order their locks are taken.
inline constexpr int kForkRankModuleLock = 10;
inline constexpr int kForkRankImageLock = 20;
inline constexpr int kForkRankLineTable = 30;
inline constexpr int kForkRankPorts = 40;
inline constexpr int kForkRankLog = 90;
inline constexpr int kForkRankLeaf = 100;

// A lock held only for short steps, with no lock taken under it: a forked
// child gets it new (the parent's thread that may have held it is gone).
template <class M>
bool renew_in_child(M& m) {
  add_fork_hooks(kForkRankLeaf, {{}, {}, [&m] { new (&m) M(); }});
  return true;
}

// A lock inside an object, held only while the object's own fields change:
// a forked child gets every one alive new, as the parent's thread that may
// have held it is gone. Used as std::mutex.
class ObjectMutex {
 public:
  ObjectMutex();
  ~ObjectMutex();
  ObjectMutex(const ObjectMutex&) = delete;
  ObjectMutex& operator=(const ObjectMutex&) = delete;
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool try_lock() { return m_.try_lock(); }

 private:
  friend struct ObjectMutexes;
  std::mutex m_;
  ObjectMutex* prev_ = nullptr;
  ObjectMutex* next_ = nullptr;
};

// Run by the host's fork, on the forking thread (the bindings register them
// once; `before` runs without the host's lock, so that a holder that needs
// it can finish).
void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

// For a host's end that calls outlived: the process's end then skips the
// destructors of the statics those calls may still use (stdio flushed, the
// exit status kept), unless they have ended by then.
void end_without_destructors_if_calls_run();

// True for the first caller in the process only: it installs the host's
// exit hook and fork handler.
bool claim_host_hooks();

}  // namespace support
