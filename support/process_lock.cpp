#include "support/process_lock.h"

#include <pthread.h>

#include <chrono>

namespace support {

namespace {
std::atomic<uint64_t> g_generation{0};
std::atomic<std::thread::id> g_fork_thread{};

// Async-signal-safe: the child of a fork that execs (a spawned program) runs it too.
void stepped_in_child() {
  g_fork_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}
[[maybe_unused]] const int g_registered = pthread_atfork(nullptr, nullptr, &stepped_in_child);

// The library calls under way, and a fork under way (ForkWaitsFor).
std::atomic<int> g_inside{0};
std::atomic<bool> g_forking{false};
thread_local int t_depth = 0;

void pause_briefly() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

void fork_prepare() {
  g_forking.store(true);
  while (g_inside.load() != 0) pause_briefly();
}
void fork_parent() { g_forking.store(false); }
void fork_child() {
  g_inside.store(0);
  g_forking.store(false);
}
[[maybe_unused]] const int g_gate_registered = pthread_atfork(&fork_prepare, &fork_parent, &fork_child);

// The owners of what a child makes new, pushed without a lock and never removed.
struct Renewal {
  std::function<void()> renew;
  Renewal* next;
};
std::atomic<Renewal*> g_renewals{nullptr};

void run_in_join_order(const Renewal* r) {
  if (!r) return;
  run_in_join_order(r->next);
  r->renew();
}
}  // namespace

uint64_t fork_generation() { return g_generation.load(std::memory_order_acquire); }
std::thread::id fork_thread() { return g_fork_thread.load(std::memory_order_relaxed); }

void on_fork_child(std::function<void()> renew) {
  auto* r = new Renewal{std::move(renew), g_renewals.load(std::memory_order_relaxed)};
  while (!g_renewals.compare_exchange_weak(r->next, r, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

ForkWaitsFor::ForkWaitsFor() {
  if (t_depth++ > 0) return;
  for (;;) {
    g_inside.fetch_add(1);
    if (!g_forking.load()) return;
    g_inside.fetch_sub(1);
    while (g_forking.load()) pause_briefly();
  }
}

ForkWaitsFor::~ForkWaitsFor() {
  if (--t_depth == 0) g_inside.fetch_sub(1);
}

void after_fork_in_child() { run_in_join_order(g_renewals.load(std::memory_order_acquire)); }

}  // namespace support
