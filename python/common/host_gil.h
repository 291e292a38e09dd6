#pragma once
// The one rule of the interpreter lock at the boundary, for every binding:
//
// - A binding that runs system work, or may wait for a C++ lock, releases
//   the GIL through without_gil (or `released`), never directly;
//   a poll that only reads keeps it (read_keeping_gil) unless a lock of the
//   system would have to be waited for: then it is made again without it.
//   No C++ lock is held while the GIL is taken again: a command's records
//   are copied before its first lock and answered after its last
//   (taken_records.h).
// - System work takes the GIL back only through HostGil, for one access to
//   a host object, with no C++ lock held but that one.
// - At the host's end (one exit hook for the process, run before the
//   interpreter finalises), a call of another thread is refused at once
//   (RuntimeError), running line calls of other threads stop at their next
//   exchange, and the hook waits for them; calls of the ending thread (the
//   host's own exit handlers) run as before. Only a thread that comes back
//   once the interpreter finalises, or once the host's end gave up waiting
//   for it, never enters it again: it waits there until the process ends. Nothing here catches the forced unwinding of a
//   finalising thread, and no frame on the way back into the interpreter is
//   noexcept.
// - The system's console lines reach sys.stdout/sys.stderr on the thread
//   that printed them, with the GIL and no lock of the system held: at each
//   NoGil's end, at each HostGil, at every binding's return (one that keeps
//   the GIL too), at a bound object's drop and at the host's end
//   (write_console; call_ends.h).
// - The host's signals: the interpreter runs a handler on its main thread
//   only, so the main thread's call hands its work (without_gil) to the
//   stand-in thread and waits here, running the host's pending handlers,
//   whichever are installed, as signals come (and every second, for a
//   request made without a signal). A handler that raises (Ctrl-C's
//   KeyboardInterrupt) stops the work at its next exchange or wait (the line
//   is released on the way out), and the call raises that exception instead
//   of answering; a handler that raises nothing changes nothing. The
//   stand-in's work is the main thread's (its thread ident, its
//   interruption). Other threads' calls go on. A call that must not stop
//   half-way (the module's start-up) keeps the interruption for its end.
#include <pybind11/pybind11.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "support/call_facts.h"
#include "support/console.h"

namespace flashpy {

namespace py = pybind11;

// Releases the GIL for one call of system work (the call is counted, so that
// the host's end waits for it). A call of another thread than the ending
// one, started after the host's end, raises RuntimeError instead. Work the
// host's interruption stops is a call of without_gil; a scope of RunThrough
// releases it for work that must not stop half-way.
class NoGil {
 public:
  // kStops: the host's interruption stops the main thread's call at its next
  // exchange or wait. kAtEnd: the call runs through, and the interruption
  // (raised in the host's code it ran, or pending) is raised at its end.
  enum Interruption { kStops, kAtEnd };
  ~NoGil() noexcept(false);  // a finalising thread's forced unwinding passes
  NoGil(const NoGil&) = delete;
  NoGil& operator=(const NoGil&) = delete;

 protected:
  NoGil(Interruption when, bool release);

 public:
  // The main thread's outer call: its work goes to the stand-in thread
  // (hand_off), while this thread runs the host's signal handlers.
  bool hands_off() const { return hands_off_; }
  void hand_off(void (*run)(void*), void* ctx);

 private:
  support::CallFactsScope facts_;  // the call's, with its stop
  PyThreadState* state_ = nullptr;
  bool main_ = false;  // the host's main thread: its call may be interrupted
  bool hands_off_ = false;
  Interruption when_;
};
// The GIL released for work that runs through (the module's start-up): the
// host's interruption is raised at its end.
class RunThrough : public NoGil {
 public:
  RunThrough() : NoGil(kAtEnd, true) {}
};
namespace detail {
class Stoppable : public NoGil {
 public:
  Stoppable() : NoGil(kStops, true) {}
};
}  // namespace detail
namespace detail {
// f's result, kept across the hand-off.
template <class R>
struct Outcome {
  std::optional<R> value;
  template <class F>
  void run(F& f) {
    value.emplace(f());
  }
  R take() { return std::move(*value); }
};
template <class R>
struct Outcome<R&> {
  R* value = nullptr;
  template <class F>
  void run(F& f) {
    value = &f();
  }
  R& take() { return *value; }
};
template <>
struct Outcome<void> {
  template <class F>
  void run(F& f) {
    f();
  }
  void take() {}
};
}  // namespace detail
// Runs f, system work, without the GIL: the one release for work that the
// host's interruption stops (the main thread's call on the stand-in thread,
// while the main thread runs the host's handlers). f's result, or its
// exception, once the GIL is back (the host's interruption in its place).
template <class F>
auto without_gil(F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  detail::Stoppable nogil;
  if (!nogil.hands_off()) return f();
  detail::Outcome<R> out;
  auto run = [&] { out.run(f); };
  nogil.hand_off([](void* ctx) { (*static_cast<decltype(run)*>(ctx))(); }, &run);
  return out.take();
}
// Runs f, work that never waits (nothing for the host's interruption to
// stop), without the GIL: the interruption is raised at its end.
template <class F>
auto running_through(F&& f) -> std::invoke_result_t<F&> {
  RunThrough nogil;
  return f();
}
// A call of system work that only reads (a poll): counted and interrupted as
// without_gil's, with the GIL kept; a lock of the system it cannot take at
// once it does not wait for: the call is made again without the GIL.
class KeptGil : public NoGil {
 public:
  KeptGil() : NoGil(kStops, false) {}

 private:
  support::WaitsRefused refused_;
};
template <class F>
auto read_keeping_gil(F&& f) {
  try {
    KeptGil read;
    return f();
  } catch (const support::WouldWait&) {
  }
  return without_gil([&] { return f(); });
}
// f bound with its own parameters and run by without_gil (a binding's
// release of the GIL, a property's getter too): a function, a member
// function (Self: the bound class, where f is its base's) or a callable.
//   cls.def_property_readonly("Stat", flashpy::released(&P::GetPLStat))
template <class Self = void, class R, class C, class... A>
auto released(R (C::*f)(A...)) {
  using S = std::conditional_t<std::is_void_v<Self>, C, Self>;
  return [f](S& c, A... a) -> R { return without_gil([&]() -> R { return (c.*f)(std::forward<A>(a)...); }); };
}
template <class Self = void, class R, class C, class... A>
auto released(R (C::*f)(A...) const) {
  using S = std::conditional_t<std::is_void_v<Self>, C, Self>;
  return [f](const S& c, A... a) -> R { return without_gil([&]() -> R { return (c.*f)(std::forward<A>(a)...); }); };
}
template <class R, class... A>
auto released(R (*f)(A...)) {
  return [f](A... a) -> R { return without_gil([&]() -> R { return f(std::forward<A>(a)...); }); };
}
namespace detail {
template <class F, class R, class L, class... A>
auto released_callable(F f, R (L::*)(A...) const) {
  return [f = std::move(f)](A... a) -> R { return without_gil([&]() -> R { return f(std::forward<A>(a)...); }); };
}
}  // namespace detail
template <class F, class = decltype(&F::operator())>
auto released(F f) {
  return detail::released_callable(std::move(f), &F::operator());
}

// What the host thread whose call this thread runs hands its work (the
// stand-in's are the main thread's): its ident, what it keeps from call to
// call; with `stops`, the stop of a counted call (the host's end, its
// interruption).
support::CallFacts host_call_facts(bool stops = false);

// Takes the GIL for one access to a host object from system work; throws
// support::RuntimeError when the interpreter is finalising (the host is
// gone), so that the work unwinds to its boundary.
class HostGil {
 public:
  HostGil();
  ~HostGil();
  HostGil(const HostGil&) = delete;
  HostGil& operator=(const HostGil&) = delete;

 private:
  PyGILState_STATE state_;
};
// Sets the exception kept for this thread's call (see above) as the host's
// current one; false when none is kept. With the GIL.
bool raise_kept_host_error();
// Runs the host's pending signal handlers on its main thread: true when one
// raised, its exception then the host's current one. With the GIL.
bool raise_pending_interrupt();
// Keeps e as the call's exception when it is the host's interruption
// (a BaseException that is no Exception) on the main thread's call; false,
// and e untouched, otherwise. With the GIL.
bool keep_if_interrupt(py::error_already_set& e);

// Writes this thread's console lines (and those left by ended threads) into
// the host's streams, unless this thread holds a lock of the system or writes
// them already. With the GIL.
void write_console();
// The end of every binding's call (call_ends.h): the lines the call
// printed, with the GIL kept too, are written before the host goes on. The
// host's exception kept for the call (its Ctrl-C in its stream meanwhile, or
// raised by its handler while the call failed) is raised in place of the
// call's answer (end_call, as the call returns) or of its failure
// (end_failed_call, inside the failure's handler: it raises that failure
// again otherwise). With the GIL.
void end_call();
[[noreturn]] void end_failed_call();
// The end of a bound object's drop: its lines are written as a call's; the
// host's Ctrl-C in its stream is reported as a destructor's failure is
// (sys.unraisablehook). With the GIL.
void end_host_drop();

// True when the interpreter is finalising: no host object may be touched.
bool host_gone();
// Drops a host reference from system work (a destructor's): at once with the
// GIL, on the call's way out without it (drop_let_go), left to the process's
// end once the interpreter is finalising.
void drop_host_object(py::object& obj);
// Drops the references this thread's calls let go. With the GIL.
void drop_let_go();

// A host reference a binding holds across a release of the GIL, dropped as
// above: a finalising thread's unwinding never touches the host's counts.
class HostRef {
 public:
  explicit HostRef(py::object obj) : obj_(std::move(obj)) {}
  ~HostRef() { drop_host_object(obj_); }
  HostRef(const HostRef&) = delete;
  HostRef& operator=(const HostRef&) = delete;
  py::handle get() const { return obj_; }

 private:
  py::object obj_;
};

// Registers the exit hook, the fork handler, the signal check and the
// host's lock over shared records: once per process, by the first module.
void install_exit_hook();

}  // namespace flashpy
