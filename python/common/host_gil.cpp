#include "python/common/host_gil.h"

#include <unistd.h>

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

}  // namespace

NoGil::NoGil() {
  if (!support::host_call_enter()) {
    PyEval_SaveThread();
    stay();
  }
  state_ = PyEval_SaveThread();
}

NoGil::~NoGil() noexcept(false) {
  if (!support::host_call_back()) {
    support::host_call_leave();
    stay();
  }
  PyEval_RestoreThread(state_);
  support::host_call_leave();
}

bool host_gone() { return _Py_IsFinalizing() != 0; }

HostGil::HostGil() {
  if (host_gone()) throw support::RuntimeError("the host interpreter is ending");
  state_ = PyGILState_Ensure();
}

HostGil::~HostGil() { PyGILState_Release(state_); }

void install_exit_hook() {
  py::module_::import("atexit").attr("register")(py::cpp_function(&host_end));
  support::set_host_lock([](const std::function<void()>& f) {
    HostGil gil;
    f();
  });
}

}  // namespace flashpy
