#pragma once
// What the system knows of the host's boundary: the count of the host's
// calls under way and the host's end, and the host's interruption of its
// main thread's call, which the main thread hands to a stand-in thread while
// it waits in the bindings and runs the host's signal handlers there.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "support/console.h"

namespace support {

// The host's calls under way in the system, and the host's end (one count
// for the process, whichever module a call came through).
// Counts a call in; false, and nothing counted, once the host is ending
// (except on the thread that ends it).
bool host_call_enter();
void host_call_leave();
// Whether this thread is inside a counted call.
bool in_host_call();
// Set once when the host is ending, by the thread that ends it: no call
// starts on another thread, and every other thread's line stops at its next
// exchange; the ending thread's own calls run as before.
void set_host_ending();
bool host_ending();
// Waits until no call is under way, at most `seconds` (and beyond them for
// the calls already on their way back: host_call_returns); false when one
// still is: the host's end gave up waiting.
bool host_calls_wait(double seconds);
// Whether this thread's call may take the host's lock back on its way out
// (it is then waited for until it left); false once the host's end gave up
// waiting (the interpreter may be finalising by the time the lock is free,
// and a thread it ends there would end inside the call's unwinding), except
// on the ending thread.
bool host_call_returns();
// Whether a call of another thread than the ending one is under way.
bool host_calls_under_way();

// The host's main thread (the one whose handlers run the host's signals).
void set_host_main_thread(uint64_t pthread_id);
// Whether this thread's work is the main thread's (its own, or the stand-in's
// call for it).
bool on_host_main_thread();
// The host thread whose call this thread runs (pthread_self(), what the
// host's threading.get_ident() gives): the stand-in's is the main thread's.
// The log's thread tags and the host's end judge by it.
uint64_t host_thread_ident();
// The main thread's pthread_self(), 0 before the bindings name it.
uint64_t host_main_thread();
// Whether this thread keeps the main thread's facts (PerHostThread): the
// main thread, but while its call runs on the stand-in (the handlers it runs
// meanwhile keep their own), and the stand-in running that call.
bool keeps_main_facts();

// A fact kept for each host thread (a scope's record, a switch the host set
// on its thread), read and set by that thread's calls whichever thread runs
// them: the stand-in's call for the main thread has the main thread's. Tag
// makes each use its own slot.
template <class T, class Tag>
class PerHostThread {
 public:
  static T& get() {
    if (!keeps_main_facts()) return t_own;
    // The main thread's since it was named (in a child forked by another
    // thread, the forking thread is named and starts afresh).
    if (const uint64_t main = host_main_thread(); owner_ != main) {
      main_.emplace();
      owner_ = main;
    }
    return *main_;
  }

 private:
  static inline thread_local T t_own{};
  static inline std::optional<T> main_;
  static inline uint64_t owner_ = 0;
};

// The host's interruption stops the main thread's call: begin/end mark that
// call on its own thread (nested calls count as the outer one).
void interruptible_call_begin();
// True at the outer end.
bool interruptible_call_end();
// Whether this thread runs such a call.
bool interruptible_call();

// Whether the host's code raised during this thread's call (its signal
// handler, or its code that the call ran): the call stops at its next
// exchange or wait, and hands the host that exception (the bindings keep it)
// in place of its answer. Set and cleared by the bindings.
void set_host_raised(bool raised);

// One call of the host's main thread run on the stand-in thread: `run(ctx)`
// as that thread's call (its thread ident, interruptible as its calls are),
// while the main thread waits. What the call leaves for the main thread:
// its failure and the console lines it printed (what the host's code left
// in it the bindings carry in `ctx`). In a child forked by the host's code
// the call ran, the forking thread is the child's main thread and nothing
// waits for the call: `orphaned(call)` ends the child with what the call
// left.
struct StandInCall {
  void (*run)(void*) = nullptr;
  void* ctx = nullptr;
  void (*orphaned)(StandInCall&) = nullptr;  // never returns
  std::exception_ptr error;
  HandedLines lines;
};
// Starts `call` on the stand-in (one for the process, made at first use and
// again in a forked child); the main thread waits for it (stand_in_wait).
void stand_in_start(StandInCall& call);
// In a forked child: whether this thread runs a call of the stand-in's that
// no caller waits for (the host's code it ran forked).
bool runs_orphan_call();
// Waits until the call ended (true) or one of `fds` is readable, at most
// until `until` (false). In a child forked meanwhile (a handler the main
// thread ran) the call's work is the parent's: it ended, failed.
bool stand_in_wait(StandInCall& call, std::chrono::steady_clock::time_point until, const int* fds, int n);
// The host's handler raised during the main thread's call (the bindings ran
// it on the main thread): the stand-in's call stops at its next exchange or
// wait. Forgotten when the main thread's next call starts.
void stop_main_call();
void main_call_starts();
// The descriptor readable once a signal came through our handler (until
// host_signals_ran).
int host_signal_bell();

// The host's signals as the bindings see them without the host's lock (one
// record for the process, whichever module's code sees them): a signal that
// came (noted from its handler, async-signal-safe) since the host's handlers
// last ran, and the signals whose handler surely raises (the interpreter's
// own handler of Ctrl-C), one bit per signal (1 << (sig - 1)).
void note_signal(int sig);
void host_signals_ran();
void set_raising_signals(uint64_t mask);

// Our handler in front of a signal's own: it runs the handler behind it (the
// interpreter's C handler), then notes the signal. One for the process,
// whichever module's code puts it in front.
using PlainSignalHandler = void (*)(int);
// The plain handler sig has now (null: default, ignored or three-argument).
PlainSignalHandler plain_signal_handler(int sig);
// Whether sig's handler is ours.
bool noted_here(int sig);
// The handler behind ours: the first plain handler, not ours, of a signal
// learnt here.
void learn_handler_behind(int sig);
bool handler_behind_known();
// Whether a signal has the handler behind ours without ours in front; with
// `wrap`, ours goes in front of it.
bool handler_behind_bare(bool wrap);

// Whether this thread's interruptible call must stop: the host's handler
// raised (run on the main thread while the stand-in works), or, while a lock
// of the system is held, a signal came whose handler surely raises.
bool call_interrupted();

// Whether the line on this thread stops at its next exchange: the host is
// ending (and this is not the ending thread), or this thread's call was
// interrupted.
bool line_must_stop();

// What a wait polls beside its own descriptor so that what line_must_stop
// looks at ends it at once: a descriptor readable once the host is ending
// (none for the ending thread, which goes on) and, in this thread's
// interruptible call, one readable once a signal came (on the stand-in: once
// the main call must stop). Returns how many it put in `fds`.
int stop_bells(int (&fds)[2]);
// After a wait woke on one of them, or a signal cut it short: the signal's
// bell is quiet again (the stand-in's stop stays till the next call).
void stop_bell_heard();

}  // namespace support
