#pragma once
// What the system knows of the host's boundary: the count of the host's
// calls under way and the host's end, and the host's interruption of its
// main thread's call. The bindings install the signal check and keep the
// count.
#include <cstdint>
#include <functional>
#include <vector>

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
bool on_host_main_thread();

// The host's interruption stops the main thread's call: begin/end mark that
// call on its own thread (nested calls count as the outer one).
void interruptible_call_begin();
// True at the outer end.
bool interruptible_call_end();
// Whether this thread runs such a call.
bool interruptible_call();

// An exception the host's code raised during this thread's call (its signal
// handler, or its code that the call ran) and that the call hands the host
// in place of its answer. The objects are the host's own, opaque here; the
// bindings own their references. keep: false when one is kept already (the
// caller drops the new one).
struct KeptHostError {
  void* type = nullptr;
  void* value = nullptr;
  void* traceback = nullptr;
};
bool keep_host_error(const KeptHostError& e);
bool host_error_kept();
KeptHostError take_host_error();
// The host references this thread's call let go without the host's lock,
// opaque here, for the bindings to drop on the call's way out.
void let_go_host_ref(void* obj);
std::vector<void*> take_let_go_host_refs();

// Runs the host's pending signal handlers (under its lock); true when one
// raised, its exception then kept. Installed by the bindings.
using SignalCheck = bool (*)();
void set_signal_check(SignalCheck check);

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
// Whether a signal came through ours since the last look (true at first).
bool signal_maybe_pending();

// Whether this thread's interruptible call must stop: the host's handler
// raised (checked at most every few milliseconds, never with a lock of the
// system held), or, while such a lock is held, a signal came whose handler
// surely raises (it runs once the lock is released).
bool call_interrupted();

// Whether the line on this thread stops at its next exchange: the host is
// ending (and this is not the ending thread), or this thread's call was
// interrupted.
bool line_must_stop();

// What a wait polls beside its own descriptor so that what line_must_stop
// looks at ends it at once: a descriptor readable once the host is ending
// (none for the ending thread, which goes on) and, in this thread's
// interruptible call, one readable once a signal came. Returns how many it
// put in `fds`.
int stop_bells(int (&fds)[2]);
// After a wait woke on one of them, or a signal cut it short: the signal's
// bell is quiet again, and the next line_must_stop asks the host at once.
void stop_bell_heard();

}  // namespace support
