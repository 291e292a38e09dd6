#pragma once
// The words that serialise on the module lock. A command works on its own
// copies of the host's records (taken by the boundary before any lock, and
// answered by it after every lock is let go), so nothing here reads or
// writes a host object. The one decision two such words take in turn on a
// shared record, a load's repeat guard on the host's load-call record, is
// made on that record's decisions under the lock: the copy starts from what
// the last word left of it.
#include <memory>
#include <mutex>

#include "args/args.h"
#include "support/console.h"

namespace torvane {

// f() in one hold of `lock`, `a`'s load-call record joined on its way in
// and its decisions noted on every way out.
template <class F>
auto OnWordLock(support::DeferringMutex& lock, const args::Request& a, F&& f) -> decltype(f()) {
  std::lock_guard hold(lock);
  struct Turn {
    std::shared_ptr<args::LdCallParaClass> rec;
    explicit Turn(std::shared_ptr<args::LdCallParaClass> r) : rec(std::move(r)) {
      if (rec) rec->Join();
    }
    ~Turn() {
      if (rec) rec->Leave();
    }
  } turn(a.tLdCallPara);
  return f();
}

}  // namespace torvane
