#pragma once
// The one rule of the interpreter lock at the boundary, for every binding:
//
// - A binding that runs system work, or may wait for a C++ lock, releases
//   the GIL through NoGil (or the `release` call guard), never directly.
//   No C++ lock is held while the GIL is taken again.
// - System work takes the GIL back only through HostGil, for one access to
//   a host object, with no C++ lock held.
// - At the host's end (an exit hook that runs before the interpreter
//   finalises), no new call starts, running line calls stop at their next
//   exchange, and the hook waits for them. A thread that comes back to the
//   boundary after that never enters the interpreter again: it waits there
//   until the process ends. Nothing here catches the forced unwinding of a
//   finalising thread, and no frame on the way back into the interpreter is
//   noexcept.
// - The operator's Ctrl-C stops the main thread's call at its line's next
//   exchange (the line is released on the way out), and the call raises the
//   host's KeyboardInterrupt instead of answering; other threads' calls go on.
#include <pybind11/pybind11.h>

namespace flashpy {

namespace py = pybind11;

// Releases the GIL for one call of system work (the call is counted, so that
// the host's end waits for it). A call started after the host's end never
// runs: its thread waits for the process to end.
class NoGil {
 public:
  NoGil();
  ~NoGil() noexcept(false);  // a finalising thread's forced unwinding passes
  NoGil(const NoGil&) = delete;
  NoGil& operator=(const NoGil&) = delete;

 private:
  PyThreadState* state_ = nullptr;
  bool main_ = false;  // the host's main thread: its call may be interrupted
};
using release = py::call_guard<NoGil>;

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
// True when the interpreter is finalising: no host object may be touched.
bool host_gone();
// Drops a host reference from system work (a destructor's): left to the
// process's end once the interpreter is finalising.
void drop_host_object(py::object& obj);

// Registers the exit hook and the host's lock over shared records; once per module.
void install_exit_hook();

}  // namespace flashpy
