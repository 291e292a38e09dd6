#include "support/host_boundary.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace support {

namespace {
std::mutex g_lock_mutex;
HostRecordLock g_host_lock;
std::atomic<bool> g_ending{false};
std::mutex g_calls_mutex;
std::condition_variable g_calls_idle;
int64_t g_calls = 0;          // under g_calls_mutex
std::thread::id g_ending_thread;  // under g_calls_mutex

bool may_go_on() { return !g_ending.load() || g_ending_thread == std::this_thread::get_id(); }
}  // namespace

void set_host_lock(HostRecordLock lock) {
  std::lock_guard guard(g_lock_mutex);
  g_host_lock = std::move(lock);
}

void under_host(const std::function<void()>& f) {
  HostRecordLock lock;
  {
    std::lock_guard guard(g_lock_mutex);
    lock = g_host_lock;
  }
  if (lock)
    lock(f);
  else
    f();
}

bool host_call_enter() {
  std::lock_guard guard(g_calls_mutex);
  if (!may_go_on()) return false;
  ++g_calls;
  return true;
}

void host_call_leave() {
  std::lock_guard guard(g_calls_mutex);
  if (--g_calls == 0) g_calls_idle.notify_all();
}

bool host_call_back() {
  std::lock_guard guard(g_calls_mutex);
  return may_go_on();
}

void set_host_ending() {
  std::lock_guard guard(g_calls_mutex);
  if (g_ending.load()) return;
  g_ending_thread = std::this_thread::get_id();
  g_ending.store(true);
}

bool host_ending() { return g_ending.load(); }

bool host_calls_wait(double seconds) {
  std::unique_lock guard(g_calls_mutex);
  return g_calls_idle.wait_for(guard, std::chrono::duration<double>(seconds), [] { return g_calls == 0; });
}

}  // namespace support
