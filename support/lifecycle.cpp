#include "support/lifecycle.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "support/host_boundary.h"

namespace support {

void console_after_fork();

namespace {
// The owners, pushed without a lock and never removed: an owner may join
// while it holds a lock a fork takes, so joining must not wait for a fork.
struct Owner {
  int rank;
  ForkHooks hooks;
  Owner* next;
  bool taken = false;  // its `before` ran for the fork under way
};
std::atomic<Owner*> g_owners{nullptr};
std::mutex g_fork_mutex;       // one fork at a time, from before to after
std::vector<Owner*> g_forking;  // the fork's owners by rank, under g_fork_mutex
std::atomic<bool> g_hooks_claimed{false};

std::vector<Owner*> owners_by_rank() {
  std::vector<Owner*> all;
  for (Owner* o = g_owners.load(std::memory_order_acquire); o; o = o->next) all.push_back(o);
  std::reverse(all.begin(), all.end());  // in the order they joined
  std::stable_sort(all.begin(), all.end(), [](const Owner* a, const Owner* b) { return a->rank < b->rank; });
  return all;
}
}  // namespace

void add_fork_hooks(int rank, ForkHooks hooks) {
  auto* o = new Owner{rank, std::move(hooks), g_owners.load(std::memory_order_relaxed)};
  while (!g_owners.compare_exchange_weak(o->next, o, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

ForkHooks lock_fork_hooks(DeferringMutex& m, std::function<void()> reset) {
  auto took = std::make_shared<bool>(false);
  ForkHooks h;
  h.before = [&m, took] {
    *took = !m.held_here();
    if (*took) m.lock();
  };
  h.parent = [&m, took] {
    if (*took) m.unlock();
  };
  h.child = [&m, took, reset] {
    if (reset) reset();
    if (*took) m.unlock();
  };
  return h;
}

// The owners are taken in rank order; one that joins while a fork is under
// way takes no part in its `before` and `parent`, and in the child only its
// renewal runs (a hook without `before`).
void before_fork() {
  g_fork_mutex.lock();
  g_forking = owners_by_rank();
  for (Owner* o : g_forking) {
    if (o->hooks.before) o->hooks.before();
    o->taken = true;
  }
}

void after_fork_in_parent() {
  for (auto it = g_forking.rbegin(); it != g_forking.rend(); ++it) {
    if ((*it)->hooks.parent) (*it)->hooks.parent();
    (*it)->taken = false;
  }
  g_forking.clear();
  g_fork_mutex.unlock();
}

void after_fork_in_child() {
  console_after_fork();
  host_boundary_after_fork();
  auto all = owners_by_rank();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    Owner& o = **it;
    if (o.hooks.child && (o.taken || !o.hooks.before)) o.hooks.child();
    o.taken = false;
  }
  g_forking.clear();
  new (&g_fork_mutex) std::mutex();
}

// Every object lock alive, in one list; the list's own lock is held across
// the fork, so that none is made or freed meanwhile.
struct ObjectMutexes {
  std::mutex mutex;
  ObjectMutex* head = nullptr;
  ObjectMutexes() {
    add_fork_hooks(kForkRankLeaf, {[this] { mutex.lock(); }, [this] { mutex.unlock(); },
                                   [this] {
                                     for (ObjectMutex* m = head; m; m = m->next_) new (&m->m_) std::mutex();
                                     mutex.unlock();  // the forking thread's own
                                   }});
  }
  static ObjectMutexes& all() {
    static ObjectMutexes* list = new ObjectMutexes();  // objects may outlive static destruction
    return *list;
  }
  void add(ObjectMutex* m) {
    std::lock_guard lock(mutex);
    m->next_ = head;
    if (head) head->prev_ = m;
    head = m;
  }
  void remove(ObjectMutex* m) {
    std::lock_guard lock(mutex);
    (m->prev_ ? m->prev_->next_ : head) = m->next_;
    if (m->next_) m->next_->prev_ = m->prev_;
  }
};

ObjectMutex::ObjectMutex() { ObjectMutexes::all().add(this); }
ObjectMutex::~ObjectMutex() { ObjectMutexes::all().remove(this); }

void end_without_destructors_if_calls_run() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Registered last, so it runs before the destructors registered so far.
    on_exit(
        [](int status, void*) {
          if (!host_calls_under_way()) return;
          std::fflush(nullptr);
          _exit(status);
        },
        nullptr);
  });
}

bool claim_host_hooks() { return !g_hooks_claimed.exchange(true); }

}  // namespace support
