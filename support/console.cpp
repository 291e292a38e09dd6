#include "support/console.h"
#include "support/lock_holds.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/host_boundary.h"

namespace support {
namespace {
std::mutex g_mutex;
ConsoleSink g_sink;

// The DeferringMutex locks this thread holds, and the lines printed meanwhile.
thread_local int t_held = 0;
thread_local std::vector<std::pair<Stream, std::string>> t_pending;

void write(Stream s, const std::string& text) {
  ConsoleSink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(s, text + "\n");
    return;
  }
  std::FILE* f = s == Stream::Out ? stdout : stderr;
  std::fputs((text + "\n").c_str(), f);
  std::fflush(f);
}

void emit(Stream s, const std::string& text) {
  if (t_held > 0)
    t_pending.emplace_back(s, text);
  else
    write(s, text);
}

// After the last lock's release: the lines kept, in order. A line the host
// can no longer take is dropped.
void flush_pending() {
  std::vector<std::pair<Stream, std::string>> lines;
  lines.swap(t_pending);
  for (const auto& [s, text] : lines) {
    try {
      write(s, text);
    } catch (const std::exception&) {
    }
  }
}
}  // namespace

// How often a host call's wait looks whether the call must stop.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

void DeferringMutex::lock() {
  // Not re-entrant: the holder's second wait would never end.
  if (held_here()) throw RuntimeError("lock already held by this thread");
  if (!in_host_call()) {
    m_.lock();
  } else {
    while (!m_.try_lock_until(std::chrono::system_clock::now() + kWaitSlice))
      if (line_must_stop()) throw RuntimeError("the wait for a lock was stopped");
  }
  held();
}
bool DeferringMutex::try_lock() {
  if (held_here() || !m_.try_lock()) return false;
  held();
  return true;
}
void DeferringMutex::held() {
  owner_.store(std::this_thread::get_id());
  ++t_held;
}
void DeferringMutex::unlock() {
  owner_.store(std::thread::id());
  m_.unlock();
  if (--t_held == 0 && !t_pending.empty()) flush_pending();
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
  if (--t_held == 0 && !t_pending.empty()) flush_pending();
}
void unlock_for_host(DeferringMutex& m) {
  if (!m.held_here()) throw RuntimeError("release unlocked lock");
  ++t_held;
  m.unlock();
}
int deferring_locks_held() { return t_held; }

// In a forked child: another thread of the parent may have held the sink's lock.
void console_after_fork() { new (&g_mutex) std::mutex(); }

void set_console_sink(ConsoleSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}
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
