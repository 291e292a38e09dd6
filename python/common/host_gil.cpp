#include "python/common/host_gil.h"

#include <unistd.h>

#include <exception>
#include <functional>

#include "support/errors.h"
#include "support/host_boundary.h"

namespace flashpy {

namespace {

// A thread that must not enter the interpreter again waits here, without
// the GIL, until the process ends.
[[noreturn]] void stay() {
  for (;;) ::pause();
}

// How long the host's end waits for the calls under way: every line stops at
// its next exchange, so only work without a link (a file, a key) runs on.
constexpr double kEndWaitSeconds = 30.0;

void host_end() {
  support::set_host_ending();
  py::gil_scoped_release nogil;  // the calls under way may need it to finish
  support::host_calls_wait(kEndWaitSeconds);
}

// The host's main thread: the one whose call the operator's Ctrl-C stops.
unsigned long g_main_thread = 0;

bool on_main_thread() { return g_main_thread != 0 && PyThread_get_thread_ident() == g_main_thread; }

}  // namespace

NoGil::NoGil() {
  if (!support::host_call_enter()) {
    PyEval_SaveThread();
    stay();
  }
  main_ = on_main_thread();
  if (main_) support::interruptible_call_begin();
  state_ = PyEval_SaveThread();
}

NoGil::~NoGil() noexcept(false) {
  if (!support::host_call_back()) {
    support::host_call_leave();
    stay();
  }
  PyEval_RestoreThread(state_);
  support::host_call_leave();
  // An interrupted call stopped at its line's next exchange: the host's own
  // handler runs now, and its KeyboardInterrupt replaces the call's answer.
  if (main_ && support::interruptible_call_end() && std::uncaught_exceptions() == 0 && PyErr_CheckSignals() != 0)
    throw py::error_already_set();
}

bool host_gone() { return _Py_IsFinalizing() != 0; }

HostGil::HostGil() {
  if (host_gone()) throw support::RuntimeError("the host interpreter is ending");
  state_ = PyGILState_Ensure();
}

HostGil::~HostGil() { PyGILState_Release(state_); }

void install_exit_hook() {
  g_main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  support::mark_host_interrupts();
  py::module_::import("atexit").attr("register")(py::cpp_function(&host_end));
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
