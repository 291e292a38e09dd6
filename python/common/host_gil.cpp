#include "python/common/host_gil.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "support/console.h"
#include "support/errors.h"
#include "support/host_boundary.h"
#include "support/lifecycle.h"
#include "python/common/call_ends.h"

namespace flashpy {

namespace {

// Owns its three references.
struct HostError {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};
HostError fetch_error() {
  HostError e;
  PyErr_Fetch(&e.type, &e.value, &e.traceback);
  return e;
}
void restore_error(const HostError& e) { PyErr_Restore(e.type, e.value, e.traceback); }
void drop_error(const HostError& e) {
  Py_XDECREF(e.type);
  Py_XDECREF(e.value);
  Py_XDECREF(e.traceback);
}

// What the host's code leaves in a call made without the GIL: the exception it
// raised (raised in place of the call's answer) and the references the work
// let go (dropped on its way out). One record for the process: a call through
// one module reaches host objects through any other's, so every module uses
// the first one's (shared_data).
struct HostLeftovers {
  HostError kept;
  std::vector<PyObject*> let_go;
};
thread_local HostLeftovers t_left;
struct SharedLeftovers {
  HostLeftovers& (*mine)();
};
constexpr SharedLeftovers kOwnLeftovers{[]() -> HostLeftovers& { return t_left; }};
const SharedLeftovers* g_leftovers = &kOwnLeftovers;
HostLeftovers& left() { return g_leftovers->mine(); }

// Keeps e for this thread's call, which then stops at its next exchange or
// wait; false when one is kept already (e stays the caller's).
bool keep_host_error(const HostError& e) {
  if (left().kept.type) return false;
  left().kept = e;
  support::set_host_raised(true);
  return true;
}
bool host_error_kept() { return left().kept.type != nullptr; }
HostError take_host_error() {
  support::set_host_raised(false);
  return std::exchange(left().kept, HostError{});
}
HostLeftovers take_host_leftovers() {
  support::set_host_raised(false);
  return std::exchange(left(), HostLeftovers{});
}
// A destructor never waits for the GIL: what system work let go without it
// is dropped on the call's way out.
void drop_let_go() {
  for (PyObject* obj : std::exchange(left().let_go, {})) Py_DECREF(obj);
}

// The interpreter clears it as it starts finalising; a plain read, safe
// without the GIL.
bool host_gone() { return Py_IsInitialized() == 0; }

// One line into the host's stream. A Ctrl-C inside the stream is the call's
// (raised at its end); any other failure drops the line.
void write_line(const support::ConsoleLine& line) {
  try {
    py::object stream = py::module_::import("sys").attr(line.stream == support::Stream::Out ? "stdout" : "stderr");
    if (stream.is_none()) return;
    // Bytes that are no UTF-8 (a port's file name) are shown escaped.
    py::object shown = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(line.text.data(), static_cast<Py_ssize_t>(line.text.size()), "backslashreplace"));
    if (!shown) throw py::error_already_set();
    stream.attr("write")(shown);
    stream.attr("flush")();
  } catch (py::error_already_set& e) {
    (void)keep_if_interrupt(e);
  }
}
// This thread's console lines (and ended threads') into the host's streams,
// unless this thread holds a system lock or writes them already.
void write_console() {
  if (!support::console_waiting() || host_gone() || support::deferring_locks_held() > 0) return;
  // Written inside a counted call, which the host's end waits for: the
  // interpreter never ends this thread inside the host's stream, where the
  // write's references would be let go without the GIL. Outside a call, once
  // the host is ending, the lines stay for the ending thread.
  const bool counted = support::in_host_call();
  if (!counted && !support::host_call_enter()) return;
  if (support::console_write_begin()) {
    // The lines the host's stream printed in turn come after.
    for (auto lines = support::console_take(); !lines.empty(); lines = support::console_take())
      for (const auto& line : lines) write_line(line);
    support::console_write_end();
  }
  if (!counted) support::host_call_leave();
}

// How long the host's end waits for the calls under way (only work without a
// link runs on); FLASH_HOST_END_WAIT (seconds) replaces it.
double end_wait_seconds() {
  constexpr double kEndWaitSeconds = 30.0;
  const char* env = std::getenv("FLASH_HOST_END_WAIT");
  if (!env || !*env) return kEndWaitSeconds;
  char* end = nullptr;
  const double v = std::strtod(env, &end);
  return end && *end == '\0' && v >= 0 ? v : kEndWaitSeconds;
}

// The host's end as the interpreter lets go of its exit handlers.
void end_at_exit() noexcept {
  try {
    support::set_host_ending();
    {
      py::gil_scoped_release nogil;  // the calls under way may need it to finish
      if (!support::host_calls_wait(end_wait_seconds())) support::end_without_destructors_if_calls_run();
    }
    write_console();
  } catch (...) {
    PyErr_Clear();  // the interpreter's own end goes on
  }
}

// Keeps the host's current exception as the call's, unless one is kept.
void keep_current_error() {
  const HostError e = fetch_error();
  if (e.type && !keep_host_error(e)) drop_error(e);
}

// The host's pending handlers, on the main thread only (not on the stand-in,
// which has its ident); what ours noted is theirs from here on.
int run_host_signals() {
  if (static_cast<uint64_t>(pthread_self()) != support::host_thread_ident()) return 0;
  support::host_signals_ran();
  return PyErr_CheckSignals();
}

// The host's handlers as its _signal module answers (no Python code runs, so
// no handler runs before a check), and what the last noting walk saw of each:
// the handler (the same object is the same handler) and, for a Python one,
// its C handler then (signal.signal puts the interpreter's back, for the same
// object too). With the GIL only.
class HostHandlers {
 public:
  // The signal's handler (a new reference), or null.
  PyObject* handler(int sig) {
    if (!ready()) return nullptr;
    PyObject* arg = numbers_[sig];
    PyObject* h = PyObject_Vectorcall(getsignal_, &arg, 1, nullptr);
    if (!h) PyErr_Clear();
    return h;
  }

  // Whether every signal has the handlers the last noting walk saw. With
  // `note`, notes what each has now, and which of those ours goes around
  // have the interpreter's own Ctrl-C handler.
  bool walk(bool note) {
    bool same = seen_once_;
    uint64_t raising = 0;
    for (int sig = 1; sig < NSIG && (same || note); ++sig) {
      if (!valid(sig)) continue;
      PyObject* h = handler(sig);
      const support::PlainSignalHandler c = h && PyCallable_Check(h) ? support::plain_signal_handler(sig) : nullptr;
      SeenSignal& s = seen_[sig];
      same = same && h == s.handler && c == s.c;
      if (note) {
        std::swap(s.handler, h);
        s.c = c;
        if (c && support::noted_here(sig) && s.handler == raising_ && sig <= 64) raising |= uint64_t{1} << (sig - 1);
      }
      Py_XDECREF(h);
    }
    if (note) {
      seen_once_ = ready();
      support::set_raising_signals(raising);
    }
    return same;
  }

  static bool valid(int sig) { return sig != SIGKILL && sig != SIGSTOP; }

 private:
  struct SeenSignal {
    PyObject* handler = nullptr;
    support::PlainSignalHandler c = nullptr;  // null but for a Python handler
  };

  // Held for the process: nothing here is let go at the interpreter's end.
  bool ready() {
    if (getsignal_) return true;
    PyObject* signal = PyImport_ImportModule("_signal");
    PyObject* get = signal ? PyObject_GetAttrString(signal, "getsignal") : nullptr;
    PyObject* raising = signal ? PyObject_GetAttrString(signal, "default_int_handler") : nullptr;
    bool numbers = true;
    for (int sig = 1; sig < NSIG && numbers; ++sig)
      if (!numbers_[sig]) numbers = (numbers_[sig] = PyLong_FromLong(sig)) != nullptr;
    Py_XDECREF(signal);
    PyErr_Clear();
    if (!get || !raising || !numbers) {
      Py_XDECREF(get);
      Py_XDECREF(raising);
      return false;
    }
    raising_ = raising;
    getsignal_ = get;
    return true;
  }

  PyObject* getsignal_ = nullptr;
  PyObject* raising_ = nullptr;
  PyObject* numbers_[NSIG] = {};
  SeenSignal seen_[NSIG] = {};
  bool seen_once_ = false;
};
HostHandlers g_handlers;

// With the GIL (the host sets no handler meanwhile): the interpreter's C
// handler learnt from a signal with a Python handler, the system's put in
// front of the host's (a wait under a system lock hears Ctrl-C), and what
// that saw. Every module's record of the handlers sees the same one.
void wrap_host_signals() {
  for (int sig = 1; sig < NSIG && !support::handler_behind_known(); ++sig) {
    if (!HostHandlers::valid(sig)) continue;
    PyObject* h = g_handlers.handler(sig);
    if (h && PyCallable_Check(h)) support::learn_handler_behind(sig);
    Py_XDECREF(h);
  }
  support::handler_behind_bare(true);
  g_handlers.walk(true);
}

// A signal made pending without a handler (_thread.interrupt_main) is seen
// by this slow check while the main thread's work runs on the stand-in.
constexpr auto kSlowCheckEvery = std::chrono::seconds(1);

// The host's pending handlers, on the main thread while its work runs on the
// stand-in (with the GIL): one that raised stops the work.
void run_signals_meanwhile() {
  wrap_host_signals();  // ours first: a signal from here on is noted
  if (run_host_signals() == 0) return;
  keep_current_error();
  support::stop_main_call();
}

// The main thread's calls that keep their interruption for their end.
thread_local int t_runs_through = 0;

// The main thread's call run on the stand-in, and what the host's code left
// there (taken as the call ends, failed or not).
struct HandedCall {
  void (*run)(void*);
  void* ctx;
  HostLeftovers left;
};

void run_handed(void* p) {
  auto& handed = *static_cast<HandedCall*>(p);
  struct Taken {
    HandedCall& handed;
    ~Taken() { handed.left = take_host_leftovers(); }
  } taken{handed};
  const support::CallFactsScope facts(host_call_facts(true));
  handed.run(handed.ctx);
}

// A child the host's code forked on the stand-in: its main thread is the
// forking one, without the script that made the call. It ends as that script
// would once the call raised or returned: the host's exception by the
// interpreter's rule (SystemExit's status, else traceback and 1), the call's
// failure as a RuntimeError, 0 after an answer.
[[noreturn]] void end_forked_child(support::StandInCall& call) {
  PyGILState_Ensure();
  support::console_take_over(std::move(call.lines));
  write_console();
  if (const HostError& kept = static_cast<HandedCall*>(call.ctx)->left.kept; kept.type) {
    restore_error(kept);
  } else if (call.error) {
    try {
      std::rethrow_exception(call.error);
    } catch (py::error_already_set& e) {
      e.restore();
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  }
  if (!PyErr_Occurred()) Py_Exit(0);
  PyErr_Print();  // exits on SystemExit
  Py_Exit(1);
}

bool interruptible_here() {
  return support::on_host_main_thread() && (support::interruptible_call() || t_runs_through > 0);
}

// The lines at the end of a binding's call or a drop. Outside any call of
// this thread, true when the host's exception is kept for that end (a Ctrl-C
// in its stream, or one a handler raised while the call failed past its own
// end); inside one, it is kept for that call.
bool write_console_for_host_call() {
  const bool outer = support::on_host_main_thread() && !interruptible_here();
  if (outer) ++t_runs_through;
  write_console();
  if (outer) --t_runs_through;
  return outer && host_error_kept();
}

}  // namespace

void share_host_leftovers() {
  constexpr const char* kName = "flashpy.host_leftovers";
  if (const auto* first = static_cast<const SharedLeftovers*>(py::get_shared_data(kName)))
    g_leftovers = first;
  else
    py::set_shared_data(kName, const_cast<SharedLeftovers*>(&kOwnLeftovers));
}

support::CallFacts host_call_facts(bool stops) {
  // Kept for each host thread, whichever thread runs its calls.
  using Kept = support::PerHostThread<support::ThreadFacts, struct KeptTag>;
  return {support::host_thread_ident(), &Kept::get(), stops};
}

NoGil::NoGil(Interruption when, bool release) : facts_(host_call_facts(true)), when_(when) {
  if (!support::host_call_enter()) throw support::RuntimeError("the host is ending: no call starts");
  main_ = support::on_host_main_thread();
  if (main_ && when_ == kStops && !support::interruptible_call()) {
    // What was noted before the call the host has run; checking the
    // handlers costs far less than wrapping them.
    if (!g_handlers.walk(false)) wrap_host_signals();
    support::host_signals_ran();
    support::main_call_starts();
    hands_off_ = release;
  }
  if (main_ && when_ == kStops) support::interruptible_call_begin();
  if (main_ && when_ == kAtEnd) ++t_runs_through;
  if (release) state_ = PyEval_SaveThread();
}

void NoGil::hand_off(void (*run)(void*), void* ctx) {
  HandedCall handed{run, ctx, {}};
  support::StandInCall call;
  call.run = &run_handed;
  call.ctx = &handed;
  call.orphaned = &end_forked_child;
  support::stand_in_start(call);
  const int bell = support::host_signal_bell();
  while (!support::stand_in_wait(call, std::chrono::steady_clock::now() + kSlowCheckEvery, &bell, bell >= 0 ? 1 : 0)) {
    PyEval_RestoreThread(state_);
    run_signals_meanwhile();
    state_ = PyEval_SaveThread();
  }
  // What the work left is this thread's call's.
  const HostError& kept = handed.left.kept;
  if (kept.type && !keep_host_error(kept))
    for (PyObject* obj : {kept.type, kept.value, kept.traceback})
      if (obj) left().let_go.push_back(obj);
  for (PyObject* obj : handed.left.let_go) left().let_go.push_back(obj);
  support::console_take_over(std::move(call.lines));
  if (call.error) std::rethrow_exception(call.error);
}

NoGil::~NoGil() noexcept(false) {
  // Once the host's end gave up waiting, the GIL is never waited for on the
  // way out: the interpreter would end this thread there, most often inside a
  // failure's unwinding, which ends the process.
  if (host_gone() || (state_ && !support::host_call_returns())) {
    support::host_call_leave();
    for (;;) ::pause();  // without the GIL, until the process ends
  }
  if (state_) PyEval_RestoreThread(state_);
  drop_let_go();
  write_console();
  support::host_call_leave();
  if (!main_) return;
  const bool outer = when_ == kStops ? support::interruptible_call_end()
                                     : --t_runs_through == 0 && !support::interruptible_call();
  if (!outer || std::uncaught_exceptions() != 0) return;
  // A host handler raised during the call (which stopped at its next
  // exchange), or raises now: its exception replaces the call's answer.
  if (raise_kept_host_error() || run_host_signals() != 0) throw py::error_already_set();
}

bool raise_kept_host_error() {
  if (!host_error_kept()) return false;
  restore_error(take_host_error());
  return true;
}

bool raise_pending_interrupt() { return support::on_host_main_thread() && run_host_signals() != 0; }

bool keep_if_interrupt(py::error_already_set& e) {
  if (!interruptible_here() || !e.matches(PyExc_BaseException) || e.matches(PyExc_Exception)) return false;
  e.restore();
  keep_current_error();
  return true;
}

void end_call() {
  if (!support::console_waiting() && !host_error_kept()) return;
  // The exception kept for the call's end is raised in place of the error
  // the call left set, which is let go only once the kept one is taken: host
  // code its drop runs (a finaliser that calls the module) is no part of this
  // call.
  const HostError left = fetch_error();
  if (!write_console_for_host_call()) return restore_error(left);
  const HostError kept = take_host_error();
  drop_error(left);
  restore_error(kept);
  throw py::error_already_set();
}

void end_failed_call() {
  end_call();
  throw;
}

void end_host_drop() {
  if (!support::console_waiting()) return;
  const HostError left = fetch_error();
  // A drop raises nothing: the host's own rule for a failing destructor.
  if (write_console_for_host_call() && raise_kept_host_error()) PyErr_WriteUnraisable(nullptr);
  restore_error(left);
}

HostGil::HostGil() {
  if (host_gone()) throw support::RuntimeError("the host interpreter is ending");
  state_ = PyGILState_Ensure();
  // A signal that came meanwhile: its handler runs here, not inside the host
  // code this access runs; under a system lock (a word's copy inside the
  // lock that serialises it) it runs once that is let go.
  if (interruptible_here() && support::deferring_locks_held() == 0 && !host_error_kept() &&
      run_host_signals() != 0)
    keep_current_error();
  write_console();  // the system's lines so far come before the host's
}

HostGil::~HostGil() { PyGILState_Release(state_); }

void install_exit_hook() {
  // The host's code first: an interruption there leaves nothing claimed.
  const auto main = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  py::module_ atexit = py::module_::import("atexit"), os = py::module_::import("os");
  if (!support::claim_host_hooks()) return;
  support::set_host_main_thread(main);
  // The end runs as this token, held by the exit handler list alone, is let
  // go: after every handler the host registered (before the import or after),
  // before any thread stops; a handler may wait for lines or start a thread.
  static char end_token;
  py::capsule token(&end_token, "flash host end", [](PyObject*) { end_at_exit(); });
  atexit.attr("register")(interpreter_hook([](py::handle) {}), token);
  // The fork waits for nothing; the child remakes what other threads changed.
  os.attr("register_at_fork")(py::arg("after_in_child") = interpreter_hook([] {
    support::after_fork_in_child();
    // Forked on the stand-in: this thread state is kept for the child's end
    // (once its last is let go, the interpreter cannot make another).
    if (support::runs_orphan_call()) PyGILState_Ensure();
  }));
}

void drop_host_object(py::object& obj) {
  if (!obj || host_gone()) {
    (void)obj.release();
  } else if (PyGILState_Check()) {
    obj = py::object();
  } else if (support::in_host_call()) {
    left().let_go.push_back(obj.release().ptr());
  } else {
    HostGil gil;
    obj = py::object();
  }
}

}  // namespace flashpy
