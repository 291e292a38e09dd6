#pragma once
// The interpreter lock at the boundary, one rule for every binding:
// - System work, or a wait for a C++ lock, runs without the GIL, released
//   only through without_gil (or `released`); a read-only poll keeps it
//   (read_keeping_gil) and is made again without it if it would wait for a
//   lock. No C++ lock is held while the GIL is taken: a command's records
//   are copied before its first lock and answered after its last.
// - System work takes the GIL only through HostGil, for one access to a host
//   object, with no C++ lock held but that one.
// - At the host's end (one exit hook, before the interpreter finalises)
//   another thread's new call raises RuntimeError, line calls stop at their
//   next exchange and the hook waits for them; the ending thread's calls
//   (the host's exit handlers) run on. A thread coming back once the
//   interpreter finalises, or once the end gave up waiting, waits until the
//   process ends. A finalising thread's forced unwinding is never caught; no
//   frame back into the interpreter is noexcept.
// - Console lines reach sys.stdout/sys.stderr on the printing thread, with
//   the GIL and no system lock: at each NoGil's end, each HostGil, every
//   binding's return, a bound object's drop and the host's end.
// - Signals: handlers run on the main thread only, so its call hands the
//   work to the stand-in thread and runs the host's pending handlers as
//   signals come (and every second, for a request without a signal). One
//   that raises (KeyboardInterrupt) stops the work at its next exchange or
//   wait, the line released on the way out, and the call raises it instead
//   of answering. The stand-in's work is the main thread's (its ident, its
//   interruption). A call that must not stop half-way (the start-up) keeps
//   the interruption for its end.
#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "support/call_facts.h"
#include "support/console.h"

namespace flashpy {

namespace py = pybind11;

// One call of system work, counted for the host's end; the GIL released
// unless `release` is false.
class NoGil {
 public:
  // kStops: the host's interruption stops the main thread's call at its next
  // exchange or wait. kAtEnd: it is raised at the call's end.
  enum Interruption { kStops, kAtEnd };
  NoGil(Interruption when, bool release);
  ~NoGil() noexcept(false);  // a finalising thread's forced unwinding passes
  NoGil(const NoGil&) = delete;
  NoGil& operator=(const NoGil&) = delete;

  // The main thread's outer call: its work goes to the stand-in thread while
  // this thread runs the host's signal handlers.
  bool hands_off() const { return hands_off_; }
  template <class G>
  void hand_off(G& run) {
    hand_off([](void* g) { (*static_cast<G*>(g))(); }, &run);
  }
  void hand_off(void (*run)(void*), void* ctx);

 private:
  support::CallFactsScope facts_;
  PyThreadState* state_ = nullptr;
  bool main_ = false;  // the host's main thread: its call may be interrupted
  bool hands_off_ = false;
  Interruption when_;
};
namespace detail {
// f's result kept across the hand-off (a reference as one).
template <class R>
using Kept = std::conditional_t<std::is_lvalue_reference_v<R>, std::reference_wrapper<std::remove_reference_t<R>>, R>;
}  // namespace detail
// Runs f, system work, without the GIL; the host's interruption stops it.
// f's result or exception comes once the GIL is back (the interruption in
// its place).
template <class F>
auto without_gil(F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  NoGil nogil(NoGil::kStops, true);
  if (!nogil.hands_off()) return f();
  if constexpr (std::is_void_v<R>) {
    auto run = [&] { f(); };
    nogil.hand_off(run);
  } else {
    std::optional<detail::Kept<R>> out;
    auto run = [&] { out.emplace(f()); };
    nogil.hand_off(run);
    return std::move(*out);
  }
}
// Runs f without the GIL, work that must not stop half-way (the start-up) or
// never waits; the interruption is raised at its end.
template <class F>
auto running_through(F&& f) -> std::invoke_result_t<F&> {
  NoGil nogil(NoGil::kAtEnd, true);
  return f();
}
// A read-only poll: counted and interrupted as without_gil's, with the GIL
// kept; a system lock it cannot take at once it does not wait for, but is
// made again without the GIL.
template <class F>
auto read_keeping_gil(F&& f) {
  try {
    NoGil read(NoGil::kStops, false);
    const support::WaitsRefused refused;
    return f();
  } catch (const support::WouldWait&) {
  }
  return without_gil([&] { return f(); });
}

namespace detail {
template <class Self, class C>
using self_t = std::conditional_t<std::is_void_v<Self>, C, Self>;
// f as a callable of the parameters pybind11 binds: a member function takes
// its object first (Self: the bound class, where f is its base's).
template <class Self, class F>
F as_callable(F f) {
  return f;
}
template <class Self, class R, class... A>
auto as_callable(R (*f)(A...)) {
  return [f](A... a) -> R { return f(std::forward<A>(a)...); };
}
template <class Self, class R, class C, class... A>
auto as_callable(R (C::*f)(A...)) {
  return [f](self_t<Self, C>& c, A... a) -> R { return (c.*f)(std::forward<A>(a)...); };
}
template <class Self, class R, class C, class... A>
auto as_callable(R (C::*f)(A...) const) {
  return [f](const self_t<Self, C>& c, A... a) -> R { return (c.*f)(std::forward<A>(a)...); };
}
template <class F, class R, class L, class... A>
auto released_callable(F f, R (L::*)(A...) const) {
  return [f = std::move(f)](A... a) -> R { return without_gil([&]() -> R { return f(std::forward<A>(a)...); }); };
}
}  // namespace detail
// f run by without_gil with its own parameters (a binding's release, a
// property's getter's too): a function, a member function or a callable.
//   cls.def_property_readonly("Stat", flashpy::released(&P::GetPLStat))
template <class Self = void, class F>
auto released(F f) {
  auto g = detail::as_callable<Self>(std::move(f));
  return detail::released_callable(std::move(g), &decltype(g)::operator());
}

// The facts of the host thread whose call this thread runs (the stand-in's
// are the main thread's): its ident, what it keeps between calls; with
// `stops`, a counted call's stop.
support::CallFacts host_call_facts(bool stops = false);

// The GIL for one access to a host object from system work; throws
// support::RuntimeError once the interpreter finalises, so that the work
// unwinds to its boundary.
class HostGil {
 public:
  HostGil();
  ~HostGil();
  HostGil(const HostGil&) = delete;
  HostGil& operator=(const HostGil&) = delete;

 private:
  PyGILState_STATE state_;
};
// With the GIL, each of these three.
// The exception kept for this thread's call made current; false if none.
bool raise_kept_host_error();
// The host's pending signal handlers run on its main thread: true when one
// raised, its exception then current.
bool raise_pending_interrupt();
// Keeps e as the call's exception when it is the host's interruption (a
// BaseException that is no Exception) on the main thread's call; else false.
bool keep_if_interrupt(py::error_already_set& e);

// Every binding's end (call_ends.h), with the GIL: the lines the call
// printed are written; the host's exception kept for the call (its Ctrl-C
// meanwhile) is raised in place of the answer (end_call) or of the failure
// (end_failed_call, inside the failure's handler; else it rethrows).
void end_call();
[[noreturn]] void end_failed_call();
// A bound object's drop: its lines as a call's; a Ctrl-C in the stream is
// reported as a failing destructor's (sys.unraisablehook).
void end_host_drop();

// Drops a host reference from system work: at once with the GIL, on the
// call's way out without it, never once finalising.
void drop_host_object(py::object& obj);

// A host reference held across a release of the GIL, dropped as above, so a
// finalising thread's unwinding never touches the host's counts.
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

// The exit hook, the fork handler, the signal check and the host's lock over
// shared records: once per process, by the first module.
void install_exit_hook();
// At each module's start-up: the record of what the host's code leaves in a
// call (its exception, the references let go) is the first module's.
void share_host_leftovers();

}  // namespace flashpy
