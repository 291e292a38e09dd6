#include "support/lifecycle.h"

#include <algorithm>
#include <atomic>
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

bool claim_host_hooks() { return !g_hooks_claimed.exchange(true); }

}  // namespace support
