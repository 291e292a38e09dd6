#pragma once
// Text printed on standard output or error: by default written to the
// process's streams at once; once a host takes the console, kept for the host
// to write (a redirected sys.stdout/sys.stderr sees it).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <utility>

#include "support/lock_rank.h"
#include "support/process_lock.h"

namespace support {

enum class Stream { Out, Err };

// With the host's console, a line printed is kept for the thread that
// printed it; the host writes a thread's lines on that thread (console_take)
// where it holds no lock of the system. The lines of a thread that ended
// before they were taken go to the next thread's take.
struct ConsoleLine {
  Stream stream;
  std::string text;  // with its line break
};
void console_to_host(bool on);
// This thread's lines and those left by ended threads, in the order printed.
std::vector<ConsoleLine> console_take();
// The lines a thread printed while it ran another thread's call, handed to
// that thread (in their place in the order printed).
struct HandedLines {
  std::vector<std::pair<uint64_t, ConsoleLine>> lines;
};
HandedLines console_hand_over();
void console_take_over(HandedLines handed);
// Whether a take would find a line (cheap: for every call's end).
bool console_waiting();
// One writer of this thread's lines at a time: false while this thread
// writes them already (the host's stream called the system back).
bool console_write_begin();
void console_write_end();
// print(): the text and a line break.
void print_out(const std::string& text);
void print_err(const std::string& text);
// The host's traceback of a caught failure on standard error:
// "Traceback: <type>: <text>".
void print_trace(const std::exception& e);

// A lock of the system. A host call's wait for it ends, with RuntimeError, once the call must stop
// (the host's handler raised, or the host is ending). A thread whose waits
// are refused (WaitsRefused) does not wait: WouldWait.
// A plain lock: any thread may release it. A forked child finds it free,
// unless the forking thread held it (its hold goes on in the child).
class DeferringMutex {
 public:
  explicit DeferringMutex(LockRank rank = LockRank::kNone) : rank_(static_cast<int>(rank)) {}
  void lock();
  bool try_lock();
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& d) {
    renew();
    if (!take_by(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d)))
      return false;
    held();
    return true;
  }
  void unlock();
  bool held_here() {
    renew();
    return owner_.load() == std::this_thread::get_id();
  }
  bool locked() {
    renew();
    return state_.load() != kFree;
  }
  // Whether the hold is the host's own (see lock_for_host): only such a hold
  // may the host release, from any of its threads.
  void mark_host_hold() { host_hold_.store(true); }
  bool host_hold() {
    renew();
    return host_hold_.load();
  }

 private:
  static constexpr uint32_t kFree = 0, kHeld = 1, kWaitedFor = 2;
  bool take_until(std::chrono::steady_clock::time_point deadline);
  // Waits until taken (a host call's wait may be stopped).
  void take();
  // Taken by the deadline (none: waits as take()); false when it was not.
  // A thread holding the host's lock lets it go for the wait.
  bool take_by(std::optional<std::chrono::steady_clock::time_point> deadline);
  void give_back();
  void renew();
  void held();
  ForkStamp stamp_;
  std::atomic<uint32_t> state_{kFree};
  std::atomic<std::thread::id> owner_{};
  std::atomic<bool> host_hold_{false};
  const int rank_;
  friend struct RankedHold;
};
// The DeferringMutex locks this thread holds.
int deferring_locks_held();

// A lock of the system this thread could not take at once while its waits
// are refused. No std::exception: no handler of the system's failures on
// the way takes it for one.
struct WouldWait {};
// While it lives, this thread waits for no lock of the system (a thread that
// keeps the host's lock for a call that only reads: the call is made again
// without it).
class WaitsRefused {
 public:
  WaitsRefused();
  ~WaitsRefused();
  WaitsRefused(const WaitsRefused&) = delete;
  WaitsRefused& operator=(const WaitsRefused&) = delete;

 private:
  bool before_;
};

}  // namespace support
