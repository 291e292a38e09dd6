#include "support/console.h"
#include "support/lock_holds.h"

#include <cxxabi.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/host_boundary.h"

namespace support {
namespace {
std::atomic<bool> g_to_host{false};
// Every line's place in the order printed, across threads.
std::atomic<uint64_t> g_printed{0};
struct Kept {
  uint64_t order;
  ConsoleLine line;
};
// Lines of threads that ended before their lines were taken.
ProcessMutex g_left_mutex;
std::atomic<bool> g_left_any{false};  // seen without the lock
std::vector<Kept>& left_lines() {
  static auto* lines = new std::vector<Kept>();  // a thread may end at the process's end
  return *lines;
}
// This thread's lines, not taken yet; handed on when the thread ends.
struct OwnLines {
  std::vector<Kept> lines;
  ~OwnLines() {
    if (lines.empty()) return;
    std::lock_guard guard(g_left_mutex);
    auto& left = left_lines();
    left.insert(left.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    g_left_any.store(true);
  }
};
thread_local OwnLines t_lines;
thread_local bool t_writing = false;
// A forked child's lines from before the fork are the parent's to write.
[[maybe_unused]] const bool g_renewed = (on_fork_child([] {
                                            t_lines.lines.clear();
                                            left_lines().clear();
                                            g_left_any.store(false);
                                            t_writing = false;
                                          }),
                                          true);

// The DeferringMutex locks this thread holds.
thread_local int t_held = 0;
thread_local bool t_waits_refused = false;

void emit(Stream s, const std::string& text) {
  if (g_to_host.load()) {
    t_lines.lines.push_back({g_printed.fetch_add(1), {s, text + "\n"}});
    return;
  }
  std::FILE* f = s == Stream::Out ? stdout : stderr;
  std::fputs((text + "\n").c_str(), f);
  std::fflush(f);
}
}  // namespace

void console_to_host(bool on) { g_to_host.store(on); }

std::vector<ConsoleLine> console_take() {
  std::vector<Kept> kept;
  kept.swap(t_lines.lines);
  {
    std::lock_guard guard(g_left_mutex);
    auto& left = left_lines();
    if (!left.empty()) {
      const auto own = static_cast<std::ptrdiff_t>(kept.size());
      kept.insert(kept.end(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
      left.clear();
      g_left_any.store(false);
      std::inplace_merge(kept.begin(), kept.begin() + own, kept.end(),
                         [](const Kept& a, const Kept& b) { return a.order < b.order; });
    }
  }
  std::vector<ConsoleLine> lines;
  lines.reserve(kept.size());
  for (auto& k : kept) lines.push_back(std::move(k.line));
  return lines;
}

HandedLines console_hand_over() {
  HandedLines handed;
  for (auto& k : std::exchange(t_lines.lines, {})) handed.lines.emplace_back(k.order, std::move(k.line));
  return handed;
}

void console_take_over(HandedLines handed) {
  if (handed.lines.empty()) return;
  auto& own = t_lines.lines;
  const auto before = static_cast<std::ptrdiff_t>(own.size());
  for (auto& [order, line] : handed.lines) own.push_back({order, std::move(line)});
  std::inplace_merge(own.begin(), own.begin() + before, own.end(),
                     [](const Kept& a, const Kept& b) { return a.order < b.order; });
}

bool console_waiting() { return !t_lines.lines.empty() || g_left_any.load(); }

bool console_write_begin() { return !std::exchange(t_writing, true); }
void console_write_end() { t_writing = false; }

// The ranks of the locks this thread holds: a count and a bit for each.
struct RankedHold {
  static void add(const DeferringMutex& m) {
    if (m.rank_ && t_count[m.rank_]++ == 0) t_ranks |= uint32_t{1} << m.rank_;
  }
  static void drop(const DeferringMutex& m) {
    if (m.rank_ && t_count[m.rank_] > 0 && --t_count[m.rank_] == 0) t_ranks &= ~(uint32_t{1} << m.rank_);
  }
  // A wait for m while this thread holds a lock of m's rank or above.
  static void refuse_against_order(const DeferringMutex& m) {
    if (!lock_checks() || t_ranks == 0 || !m.rank_ || (t_ranks >> m.rank_) == 0) return;
    throw RuntimeError("a wait for a lock against the lock order (rank " + std::to_string(m.rank_) +
                       " with rank " + std::to_string(31 - __builtin_clz(t_ranks)) + " held)");
  }
  static thread_local std::array<int, kLockRanks> t_count;
  static thread_local uint32_t t_ranks;
};
thread_local std::array<int, kLockRanks> RankedHold::t_count{};
thread_local uint32_t RankedHold::t_ranks = 0;

bool lock_checks() {
  static const bool checked = std::getenv("FLASH_LOCK_CHECKS") != nullptr;
  return checked;
}

// How often a host call's wait looks whether the call must stop.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

namespace {
void futex_wait(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::nanoseconds for_at_most) {
  const auto ns = std::max<int64_t>(for_at_most.count(), 0);
  struct timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}
void futex_wake_one(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
}  // namespace

void DeferringMutex::renew() {
  stamp_.check([this] {
    if (state_.load() != kFree && owner_.load() == fork_thread()) {
      state_.store(kHeld);  // the forking thread's hold; its waiters are gone
    } else {
      owner_.store(std::thread::id());
      host_hold_.store(false);
      state_.store(kFree);
    }
  });
}

// Free -> held; a waiter marks the lock waited for, so that the release wakes one.
bool DeferringMutex::take_until(std::chrono::steady_clock::time_point deadline) {
  uint32_t c = kFree;
  if (state_.compare_exchange_strong(c, kHeld, std::memory_order_acquire)) return true;
  if (c != kWaitedFor) c = state_.exchange(kWaitedFor, std::memory_order_acquire);
  while (c != kFree) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    futex_wait(state_, kWaitedFor, left);
    c = state_.exchange(kWaitedFor, std::memory_order_acquire);
  }
  return true;
}

void DeferringMutex::take() {
  if (!in_host_call()) {
    while (!take_until(std::chrono::steady_clock::now() + std::chrono::hours(1))) {
    }
  } else {
    while (!take_until(std::chrono::steady_clock::now() + kWaitSlice))
      if (line_must_stop()) throw WaitStopped("the wait for a lock was stopped");
  }
}

// Held -> free, waking one waiter.
void DeferringMutex::give_back() {
  if (state_.exchange(kFree, std::memory_order_release) == kWaitedFor) futex_wake_one(state_);
}

// Not waited for where waits are refused (a thread keeping the host's lock,
// which this lock's holder may be waiting for).
bool DeferringMutex::take_by(std::optional<std::chrono::steady_clock::time_point> deadline) {
  RankedHold::refuse_against_order(*this);
  uint32_t c = kFree;
  if (state_.compare_exchange_strong(c, kHeld, std::memory_order_acquire)) return true;
  if (t_waits_refused) throw WouldWait{};
  if (deadline) return take_until(*deadline);
  take();
  return true;
}
void DeferringMutex::lock() {
  // Not re-entrant: the holder's second wait would never end.
  if (held_here()) throw RuntimeError("lock already held by this thread");
  take_by(std::nullopt);
  held();
}
bool DeferringMutex::try_lock() {
  if (held_here()) return false;
  uint32_t c = kFree;
  if (!state_.compare_exchange_strong(c, kHeld, std::memory_order_acquire)) return false;
  held();
  return true;
}
void DeferringMutex::held() {
  owner_.store(std::this_thread::get_id());
  ++t_held;
  RankedHold::add(*this);
}
void DeferringMutex::unlock() {
  renew();
  owner_.store(std::thread::id());
  host_hold_.store(false);
  RankedHold::drop(*this);
  give_back();
  --t_held;
}
void lock_uninterrupted(DeferringMutex& m) {
  if (m.held_here()) throw RuntimeError("lock already held by this thread");
  while (!m.try_lock_for(kWaitSlice)) {
  }
}
void lock_for_host(DeferringMutex& m) {
  m.lock();
  held_for_host(m);
}
void held_for_host(DeferringMutex& m) {
  if (!m.held_here()) return;
  m.mark_host_hold();
  RankedHold::drop(m);
  --t_held;
}
// A plain lock: the release may come from another thread than the acquire.
// A hold of the system's own is none the host can release.
void unlock_for_host(DeferringMutex& m) {
  if (!m.host_hold()) throw RuntimeError("release unlocked lock");
  ++t_held;
  RankedHold::add(m);
  m.unlock();
}
int deferring_locks_held() { return t_held; }

WaitsRefused::WaitsRefused() : before_(std::exchange(t_waits_refused, true)) {}
WaitsRefused::~WaitsRefused() { t_waits_refused = before_; }

void print_out(const std::string& text) { emit(Stream::Out, text); }
void print_err(const std::string& text) { emit(Stream::Err, text); }
// The failure's type as the source names it, without the namespace of the
// host-mirroring hierarchy ("ValueError", "std::runtime_error").
std::string readable_type(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string type = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  const std::string own = "support::";
  if (type.rfind(own, 0) == 0) type.erase(0, own.size());
  return type;
}

void print_trace(const std::exception& e) { print_err("Traceback: " + readable_type(e) + ": " + e.what()); }

}  // namespace support
