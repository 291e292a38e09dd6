#include "support/host_boundary.h"

#include <signal.h>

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
// Lock-free: the signal handler reads and sets them.
std::atomic<bool> g_interruptible{false};
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
thread_local int t_interruptible = 0;  // this thread's marked calls, nested
struct sigaction g_host_sigint;        // the host's handler, run after the mark

void on_sigint(int sig, siginfo_t* info, void* ctx) {
  if (g_interruptible.load()) g_interrupted.store(true);
  if (g_host_sigint.sa_flags & SA_SIGINFO)
    g_host_sigint.sa_sigaction(sig, info, ctx);
  else
    g_host_sigint.sa_handler(sig);
}

void install_sigint_mark() {
  struct sigaction now{};
  if (sigaction(SIGINT, nullptr, &now) != 0) return;
  const bool handler = (now.sa_flags & SA_SIGINFO) ? now.sa_sigaction != nullptr
                                                   : now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
  if (!handler) return;
  g_host_sigint = now;
  struct sigaction mark = now;
  mark.sa_flags |= SA_SIGINFO;
  mark.sa_sigaction = &on_sigint;
  sigaction(SIGINT, &mark, nullptr);
}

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

void interruptible_call_begin() {
  if (t_interruptible++ > 0) return;
  g_interrupted.store(false);
  g_interruptible.store(true);
}

bool interruptible_call_end() {
  if (--t_interruptible > 0) return false;
  g_interruptible.store(false);
  return g_interrupted.exchange(false);
}

void mark_host_interrupts() {
  static std::once_flag once;
  std::call_once(once, install_sigint_mark);
}

bool line_must_stop() { return host_ending() || (t_interruptible > 0 && g_interrupted.load()); }

}  // namespace support
