#include "support/host_boundary.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>
#include <thread>

#include "support/bell.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/process_lock.h"

namespace support {

namespace {
std::atomic<bool> g_ending{false};
ProcessMutex g_calls_mutex;
int64_t g_calls = 0;              // under g_calls_mutex
int64_t g_returning = 0;          // under g_calls_mutex: calls on their way back
bool g_gave_up = false;           // under g_calls_mutex: the host's end no longer waits
std::atomic<uint64_t> g_ending_thread{0};  // its host ident, set before g_ending
std::atomic<uint64_t> g_main_thread{0};
std::atomic<bool> g_main_stopped{false};
std::atomic<PlainSignalHandler> g_behind{nullptr};
std::atomic<uint64_t> g_noted{0};
std::atomic<uint64_t> g_raising{0};
std::atomic<bool> g_bell_rung{false};  // set after each ring of g_signal_bell
thread_local int t_calls = 0;          // this thread's counted calls, nested
thread_local int t_interruptible = 0;  // this thread's marked calls, nested
thread_local bool t_host_raised = false;
thread_local int t_returning = 0;  // this thread's calls on their way back
thread_local uint64_t t_stands_in_for = 0;  // the host thread whose call this one runs
thread_local bool t_awaits_stand_in = false;  // the main thread, its call on the stand-in
// In a forked child: the stand-in's call the forking thread runs (no one
// waits for it), or the main thread's call whose work stayed in the parent.
thread_local bool t_orphan_call = false;
thread_local bool t_call_lost = false;
// Rung at the host's end, by the signals noted and when the main call must
// stop; never freed (a signal may come at the process's end).
Bell& g_ending_bell = *new Bell();
Bell& g_signal_bell = *new Bell();
Bell& g_stop_bell = *new Bell();

bool may_go_on() { return !g_ending.load() || g_ending_thread.load() == host_thread_ident(); }

// In a forked child the forking thread is the only one, and the child's
// main thread: the calls of the other threads are gone. Forked by the
// stand-in, the call it runs is this thread's own (its mark of that call is
// no counted call); forked by the main thread, the work it waited for is gone.
void renew_in_child() {
  std::lock_guard guard(g_calls_mutex);
  t_orphan_call = t_stands_in_for != 0;
  t_stands_in_for = 0;
  t_call_lost = t_awaits_stand_in;
  g_calls = t_calls - (t_orphan_call ? 1 : 0);
  g_returning = t_returning;
  g_main_thread.store(static_cast<uint64_t>(pthread_self()));
}
[[maybe_unused]] const bool g_renewed = (on_fork_child(renew_in_child), true);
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
  g_ending_thread.store(host_thread_ident());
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
  return main != 0 && host_thread_ident() == main;
}
uint64_t host_thread_ident() { return t_stands_in_for ? t_stands_in_for : static_cast<uint64_t>(pthread_self()); }
uint64_t host_main_thread() { return g_main_thread.load(); }
bool keeps_main_facts() { return !t_awaits_stand_in && on_host_main_thread(); }

void interruptible_call_begin() { ++t_interruptible; }

bool interruptible_call_end() { return --t_interruptible == 0; }
bool interruptible_call() { return t_interruptible > 0; }

void set_host_raised(bool raised) { t_host_raised = raised; }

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

bool call_interrupted() {
  if (t_interruptible == 0) return false;
  if (t_host_raised || (t_stands_in_for != 0 && g_main_stopped.load())) return true;
  return deferring_locks_held() > 0 && (g_noted.load() & g_raising.load()) != 0;
}

bool line_must_stop() { return !may_go_on() || call_interrupted(); }

int stop_bells(int (&fds)[2]) {
  int n = 0;
  if (!g_ending.load()) fds[n++] = g_ending_bell.fd();
  if (t_stands_in_for != 0) {
    fds[n++] = g_stop_bell.fd();
  } else if (t_interruptible > 0) {
    fds[n++] = g_signal_bell.fd();
  }
  return n;
}

void stop_bell_heard() {
  if (t_interruptible > 0 && t_stands_in_for == 0) g_signal_bell.quiet();
}

void stop_main_call() {
  g_main_stopped.store(true);
  g_stop_bell.ring();
}
void main_call_starts() {
  g_main_stopped.store(false);
  g_stop_bell.quiet();
}
int host_signal_bell() { return g_signal_bell.fd(); }

namespace {
// The stand-in: it waits for a call of the main thread (spinning a little
// first, as the main thread's calls come close together), runs it as that
// thread's, and tells the main thread it ended (ringing its bell when the
// main thread sleeps). One main thread, so one call at a time.
class StandIn {
 public:
  StandIn() { std::thread([this] { serve(); }).detach(); }

  void start(StandInCall& call) {
    call_.store(&call);
    posted_.fetch_add(1);
    posted_.notify_one();
  }

  bool wait(std::chrono::steady_clock::time_point until, const int* fds, int n) {
    const uint32_t mine = posted_.load();
    const auto spin_until = std::min(until, std::chrono::steady_clock::now() + kSpin);
    while (ended_.load() != mine) {
      if (std::chrono::steady_clock::now() >= spin_until) return sleep(mine, until, fds, n);
      relax();
    }
    return true;
  }

 private:
  static constexpr auto kSpin = std::chrono::microseconds(50);

  // A spin's pause: the other side's store is seen at once, and no other
  // thread of the machine is given the core (a yield would, on a busy one).
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  bool sleep(uint32_t mine, std::chrono::steady_clock::time_point until, const int* fds, int n) {
    pollfd p[4];
    int k = 0;
    p[k++] = {ended_bell_.fd(), POLLIN, 0};
    for (int i = 0; i < n && k < 4; ++i) p[k++] = {fds[i], POLLIN, 0};
    main_sleeps_.store(true);
    bool ended = ended_.load() == mine;
    if (!ended) {
      const auto left = std::max<int64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now()).count(), 0);
      const timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
      (void)::ppoll(p, static_cast<nfds_t>(k), &ts, nullptr);
      ended = ended_.load() == mine;
    }
    main_sleeps_.store(false);
    ended_bell_.quiet();
    return ended;
  }

  void serve() {
    uint32_t seen = 0;
    for (;;) {
      const auto spin_until = std::chrono::steady_clock::now() + kSpin;
      while (posted_.load() == seen && std::chrono::steady_clock::now() < spin_until) relax();
      posted_.wait(seen);
      seen = posted_.load();
      if (StandInCall* call = call_.exchange(nullptr)) {
        run(*call);
        // Forked during the call: this is the child's main thread, and no
        // caller waits for it.
        if (std::exchange(t_orphan_call, false) && call->orphaned) call->orphaned(*call);
      }
      ended_.store(seen);
      if (main_sleeps_.load()) ended_bell_.ring();
    }
  }

  static void run(StandInCall& call) {
    t_stands_in_for = g_main_thread.load();
    ++t_calls;
    ++t_interruptible;
    try {
      call.run(call.ctx);
    } catch (...) {
      call.error = std::current_exception();
    }
    --t_interruptible;
    --t_calls;
    t_stands_in_for = 0;
    call.lines = console_hand_over();
  }

  std::atomic<StandInCall*> call_{nullptr};
  std::atomic<uint32_t> posted_{0}, ended_{0};
  std::atomic<bool> main_sleeps_{false};
  Bell ended_bell_;
};

// Made at first use; a forked child has no stand-in thread and makes its own.
std::atomic<StandIn*> g_stand_in{nullptr};
[[maybe_unused]] const bool g_stand_in_renewed = (on_fork_child([] { g_stand_in.store(nullptr); }), true);

StandIn& stand_in() {
  StandIn* s = g_stand_in.load();
  if (!s) {
    s = new StandIn();  // kept for the process: its thread never ends
    g_stand_in.store(s);
  }
  return *s;
}
}  // namespace

void stand_in_start(StandInCall& call) {
  t_awaits_stand_in = true;
  stand_in().start(call);
}
bool runs_orphan_call() { return t_orphan_call; }
bool stand_in_wait(StandInCall& call, std::chrono::steady_clock::time_point until, const int* fds, int n) {
  if (std::exchange(t_call_lost, false)) {
    t_awaits_stand_in = false;
    call.error = std::make_exception_ptr(RuntimeError("the call's work went on in the parent process: the process forked during it"));
    return true;
  }
  const bool ended = stand_in().wait(until, fds, n);
  if (ended) t_awaits_stand_in = false;
  return ended;
}

}  // namespace support
