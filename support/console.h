#pragma once
// Text printed on standard output or error. A host installs its own sink so
// that a redirected sys.stdout/sys.stderr sees it; by default the text goes
// to the process's streams.
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace support {

enum class Stream { Out, Err };
using ConsoleSink = std::function<void(Stream, const std::string&)>;

void set_console_sink(ConsoleSink sink);
// print(): the text and a line break.
void print_out(const std::string& text);
void print_err(const std::string& text);
// The host's traceback of a caught failure on standard error:
// "Traceback: <type>: <text>".
void print_trace(const std::exception& e);

// A lock of the system under which nothing is written to the console: the
// lines its holder prints wait in the thread's own buffer and are written
// once the thread's last such lock is released. (The host's console takes
// the interpreter lock, which is never taken with a C++ lock held.)
// A host call's wait for it ends, with RuntimeError, once the call must stop
// (the host's handler raised, or the host is ending).
class DeferringMutex {
 public:
  void lock();
  bool try_lock();
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& d) {
    // A deadline on the system clock: the timed wait then goes through the
    // call the thread checker sees (its steady-clock form is not).
    if (!m_.try_lock_until(std::chrono::system_clock::now() + d)) return false;
    held();
    return true;
  }
  void unlock();
  bool held_here() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  void held();
  std::timed_mutex m_;
  std::atomic<std::thread::id> owner_{};
};
// The DeferringMutex locks this thread holds.
int deferring_locks_held();

}  // namespace support
