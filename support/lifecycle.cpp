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
struct Owner {
  int rank;
  ForkHooks hooks;
};
std::mutex g_owners_mutex;
std::vector<Owner> g_owners;  // by rank, under g_owners_mutex
std::atomic<bool> g_hooks_claimed{false};
}  // namespace

void add_fork_hooks(int rank, ForkHooks hooks) {
  std::lock_guard lock(g_owners_mutex);
  auto at = std::upper_bound(g_owners.begin(), g_owners.end(), rank,
                             [](int r, const Owner& o) { return r < o.rank; });
  g_owners.insert(at, Owner{rank, std::move(hooks)});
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

// The owners' list stays locked from before the fork to after it, so that no
// owner joins in between.
void before_fork() {
  g_owners_mutex.lock();
  for (auto& o : g_owners)
    if (o.hooks.before) o.hooks.before();
}

void after_fork_in_parent() {
  for (auto it = g_owners.rbegin(); it != g_owners.rend(); ++it)
    if (it->hooks.parent) it->hooks.parent();
  g_owners_mutex.unlock();
}

void after_fork_in_child() {
  console_after_fork();
  host_boundary_after_fork();
  for (auto it = g_owners.rbegin(); it != g_owners.rend(); ++it)
    if (it->hooks.child) it->hooks.child();
  g_owners_mutex.unlock();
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
                                     new (&mutex) std::mutex();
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
