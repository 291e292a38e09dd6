#include "python/common/host_gil.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "support/errors.h"
#include "support/host_boundary.h"
#include "support/lifecycle.h"

namespace flashpy {

namespace {

// The last resort of a thread coming back once the interpreter is gone: it
// waits here, without the GIL, until the process ends.
[[noreturn]] void stay() {
  for (;;) ::pause();
}

// How long the host's end waits for the calls under way: every line stops at
// its next exchange, so only work without a link (a file, a key) runs on.
// FLASH_HOST_END_WAIT (seconds) replaces it.
double end_wait_seconds() {
  constexpr double kEndWaitSeconds = 30.0;
  const char* env = std::getenv("FLASH_HOST_END_WAIT");
  if (!env || !*env) return kEndWaitSeconds;
  char* end = nullptr;
  const double v = std::strtod(env, &end);
  return end && *end == '\0' && v >= 0 ? v : kEndWaitSeconds;
}

void host_end() {
  support::set_host_ending();
  py::gil_scoped_release nogil;  // the calls under way may need it to finish
  if (!support::host_calls_wait(end_wait_seconds())) support::end_without_destructors_if_calls_run();
}

// Keeps the host's current exception as the call's, for its end; one kept
// already stays, the new one is dropped.
void keep_current_error() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  if (!support::keep_host_error({type, value, tb})) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
  }
}

// The host's pending signal handlers, run on its main thread by a call that
// may be interrupted; true when one raised.
bool check_host_signals() {
  if (host_gone()) return false;
  PyGILState_STATE s = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() != 0;
  if (raised) keep_current_error();
  PyGILState_Release(s);
  return raised;
}

// The main thread's call: its signals are checked.
bool interruptible_here() { return support::on_host_main_thread() && support::interruptible_call(); }

void before_fork() {
  py::gil_scoped_release nogil;  // a holder of the system's locks may need it to finish
  support::before_fork();
}

}  // namespace

NoGil::NoGil() {
  if (!support::host_call_enter()) throw support::RuntimeError("the host is ending: no call starts");
  main_ = support::on_host_main_thread();
  if (main_) support::interruptible_call_begin();
  state_ = PyEval_SaveThread();
}

NoGil::~NoGil() noexcept(false) {
  if (host_gone()) {
    support::host_call_leave();
    stay();
  }
  PyEval_RestoreThread(state_);
  support::host_call_leave();
  if (!main_ || !support::interruptible_call_end() || std::uncaught_exceptions() != 0) return;
  // The host's handler raised during the call (the call stopped at its next
  // exchange), or raises now: its exception replaces the call's answer.
  if (raise_kept_host_error() || PyErr_CheckSignals() != 0) throw py::error_already_set();
}

bool raise_kept_host_error() {
  if (!support::host_error_kept()) return false;
  const support::KeptHostError e = support::take_host_error();
  PyErr_Restore(static_cast<PyObject*>(e.type), static_cast<PyObject*>(e.value), static_cast<PyObject*>(e.traceback));
  return true;
}

bool keep_if_interrupt(py::error_already_set& e) {
  if (!interruptible_here() || !e.matches(PyExc_BaseException) || e.matches(PyExc_Exception)) return false;
  e.restore();
  keep_current_error();
  return true;
}

bool host_gone() { return _Py_IsFinalizing() != 0; }

HostGil::HostGil() {
  if (host_gone()) throw support::RuntimeError("the host interpreter is ending");
  state_ = PyGILState_Ensure();
  // A signal that came in meanwhile: its handler runs here, not inside the
  // host's code that this access runs.
  if (interruptible_here() && !support::host_error_kept() && PyErr_CheckSignals() != 0) keep_current_error();
}

HostGil::~HostGil() { PyGILState_Release(state_); }

void install_exit_hook() {
  if (!support::claim_host_hooks()) return;
  const auto main = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  support::set_host_main_thread(main);
  support::set_signal_check(&check_host_signals);
  py::module_::import("atexit").attr("register")(py::cpp_function(&host_end));
  py::module_::import("os").attr("register_at_fork")(
      py::arg("before") = py::cpp_function(&before_fork),
      py::arg("after_in_parent") = py::cpp_function([] { support::after_fork_in_parent(); }),
      py::arg("after_in_child") = py::cpp_function([] { support::after_fork_in_child(); }));
  support::set_host_lock([](const std::function<void()>& f) {
    HostGil gil;
    f();
  });
}

void drop_host_object(py::object& obj) {
  if (host_gone()) {
    (void)obj.release();
    return;
  }
  HostGil gil;
  obj = py::object();
}

}  // namespace flashpy
