#include "support/host_boundary.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>
#include <thread>

#include "support/bell.h"
#include "support/console.h"
#include "support/process_lock.h"

namespace support {

namespace {
std::atomic<bool> g_ending{false};
ProcessMutex g_calls_mutex;
int64_t g_calls = 0;              // under g_calls_mutex
int64_t g_returning = 0;          // under g_calls_mutex: calls on their way back
bool g_gave_up = false;           // under g_calls_mutex: the host's end no longer waits
std::atomic<std::thread::id> g_ending_thread{};  // set before g_ending
std::atomic<uint64_t> g_main_thread{0};
std::atomic<SignalCheck> g_signal_check{nullptr};
std::atomic<PlainSignalHandler> g_behind{nullptr};
std::atomic<bool> g_maybe_pending{true};
std::atomic<uint64_t> g_noted{0};
std::atomic<uint64_t> g_raising{0};
std::atomic<bool> g_bell_rung{false};  // set after each ring of g_signal_bell
thread_local int t_calls = 0;          // this thread's counted calls, nested
thread_local int t_interruptible = 0;  // this thread's marked calls, nested
thread_local KeptHostError t_kept;
thread_local int t_returning = 0;  // this thread's calls on their way back
thread_local std::vector<void*> t_let_go;
thread_local std::chrono::steady_clock::time_point t_checked{};
// Rung at the host's end and by the signals noted; never freed (a signal may
// come at the process's end).
Bell& g_ending_bell = *new Bell();
Bell& g_signal_bell = *new Bell();

// How often a running call asks the host for its pending signals.
constexpr auto kSignalCheckEvery = std::chrono::milliseconds(20);

bool may_go_on() { return !g_ending.load() || g_ending_thread.load() == std::this_thread::get_id(); }

// In a forked child the forking thread is the only one: the calls of the
// other threads are gone.
[[maybe_unused]] const bool g_renewed = (on_fork_child([] {
                                            std::lock_guard guard(g_calls_mutex);
                                            g_calls = t_calls;
                                            g_returning = t_returning;
                                            g_main_thread.store(static_cast<uint64_t>(pthread_self()));
                                          }),
                                          true);
}  // namespace

bool host_call_enter() {
  std::lock_guard guard(g_calls_mutex);
  if (!may_go_on()) return false;
  ++g_calls;
  ++t_calls;
  return true;
}

void host_call_leave() {
  std::lock_guard guard(g_calls_mutex);
  if (t_returning > 0) {
    --t_returning;
    --g_returning;
  }
  --t_calls;
  --g_calls;
}

bool host_call_returns() {
  std::lock_guard guard(g_calls_mutex);
  if (g_gave_up && !may_go_on()) return false;
  ++t_returning;
  ++g_returning;
  return true;
}

bool in_host_call() { return t_calls > 0; }

void set_host_ending() {
  std::lock_guard guard(g_calls_mutex);
  if (g_ending.load()) return;
  g_ending_thread.store(std::this_thread::get_id());
  g_ending.store(true);
  g_ending_bell.ring();
}

bool host_ending() { return g_ending.load(); }

// Looks every few milliseconds: only the host's end waits here.
bool host_calls_wait(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    {
      std::lock_guard guard(g_calls_mutex);
      if (g_calls == t_calls) return true;
      if (std::chrono::steady_clock::now() >= until && g_returning == 0) {
        g_gave_up = true;
        return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool host_calls_under_way() {
  // The ending thread's own calls (its exit handler's) are not counted.
  std::lock_guard guard(g_calls_mutex);
  return g_calls != t_calls;
}

void set_host_main_thread(uint64_t pthread_id) { g_main_thread.store(pthread_id); }
bool on_host_main_thread() {
  const uint64_t main = g_main_thread.load();
  return main != 0 && static_cast<uint64_t>(pthread_self()) == main;
}

void interruptible_call_begin() {
  if (t_interruptible++ == 0) t_checked = {};
}

bool interruptible_call_end() { return --t_interruptible == 0; }
bool interruptible_call() { return t_interruptible > 0; }

bool keep_host_error(const KeptHostError& e) {
  if (t_kept.type) return false;
  t_kept = e;
  return true;
}
bool host_error_kept() { return t_kept.type != nullptr; }
KeptHostError take_host_error() { return std::exchange(t_kept, KeptHostError{}); }
void let_go_host_ref(void* obj) { t_let_go.push_back(obj); }
std::vector<void*> take_let_go_host_refs() { return std::exchange(t_let_go, {}); }

void set_signal_check(SignalCheck check) { g_signal_check.store(check); }
void note_signal(int sig) {
  if (sig >= 1 && sig <= 64) g_noted.fetch_or(uint64_t{1} << (sig - 1));
  g_signal_bell.ring();
  g_bell_rung.store(true);
}
void host_signals_ran() {
  g_noted.store(0);
  // Quieted only when a signal rang it: most calls saw none.
  if (g_bell_rung.exchange(false)) g_signal_bell.quiet();
}
void set_raising_signals(uint64_t mask) { g_raising.store(mask); }

namespace {
void noted_signal(int sig) {
  if (const PlainSignalHandler h = g_behind.load()) h(sig);
  note_signal(sig);
  g_maybe_pending.store(true);
}
}  // namespace

PlainSignalHandler plain_signal_handler(int sig) {
  struct sigaction cur {};
  if (::sigaction(sig, nullptr, &cur) != 0 || (cur.sa_flags & SA_SIGINFO)) return nullptr;
  if (cur.sa_handler == SIG_DFL || cur.sa_handler == SIG_IGN) return nullptr;
  return cur.sa_handler;
}
bool noted_here(int sig) { return plain_signal_handler(sig) == &noted_signal; }
void learn_handler_behind(int sig) {
  const PlainSignalHandler h = plain_signal_handler(sig);
  PlainSignalHandler none = nullptr;
  if (h && h != &noted_signal) g_behind.compare_exchange_strong(none, h);
}
bool handler_behind_known() { return g_behind.load() != nullptr; }
bool handler_behind_bare(bool wrap) {
  const PlainSignalHandler behind = g_behind.load();
  bool bare = false;
  for (int sig = 1; behind && sig < NSIG; ++sig) {
    struct sigaction cur {};
    if (plain_signal_handler(sig) != behind || ::sigaction(sig, nullptr, &cur) != 0) continue;
    bare = true;
    if (!wrap) break;
    cur.sa_handler = &noted_signal;
    ::sigaction(sig, &cur, nullptr);
  }
  return bare;
}
bool signal_maybe_pending() { return g_maybe_pending.exchange(false); }

bool call_interrupted() {
  if (t_interruptible == 0) return false;
  if (host_error_kept()) return true;
  // The check takes the host's lock: never with a lock of the system held.
  if (deferring_locks_held() > 0) return (g_noted.load() & g_raising.load()) != 0;
  SignalCheck check = g_signal_check.load();
  if (!check) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - t_checked < kSignalCheckEvery) return false;
  t_checked = now;
  return check();
}

bool line_must_stop() { return !may_go_on() || call_interrupted(); }

int stop_bells(int (&fds)[2]) {
  int n = 0;
  if (!g_ending.load()) fds[n++] = g_ending_bell.fd();
  if (t_interruptible > 0) fds[n++] = g_signal_bell.fd();
  return n;
}

void stop_bell_heard() {
  if (t_interruptible == 0) return;
  g_signal_bell.quiet();
  t_checked = {};
}

}  // namespace support
