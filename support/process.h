#pragma once
// Child processes started from an argument vector (never through a shell).
#include <string>
#include <vector>

namespace support {

struct ProcessResult {
  bool started = false;    // false: spawn_error holds errno
  int spawn_error = 0;
  bool timed_out = false;  // the child ran past the limit and was killed
  bool exited = false;     // ended normally; exit_status is valid
  int exit_status = -1;
  int signal = 0;          // the signal that ended it, when not exited
  bool status_unread = false;  // it ended, but its status was gone (SIGCHLD ignored, or reaped
                               // by another waiter): counted as exit status 0
  bool stopped = false;    // the host's call it ran for stopped: its group was killed

  bool ok() const { return started && !timed_out && exited && exit_status == 0; }
};

struct ProcessOptions {
  int timeout_ms = 60000;      // <= 0: no limit
  std::string stdout_path;     // non-empty: the child's standard output goes to this file (truncated)
  bool discard_stdout = false; // standard output to /dev/null (when no stdout_path)
  bool end_group = false;      // after the child ends, the rest of its group is killed too
  bool die_with_parent = false; // the child is killed when the calling thread's process ends
};

// Runs argv[0] (searched on PATH when it holds no '/') with the arguments,
// in a process group of its own. On time-out the whole group is killed
// (SIGKILL), the child reaped, and the call returns once nothing of the
// group runs any more; so it does after the child ends, with end_group, and
// when the host's call it runs for must stop (line_must_stop: the wait is
// one of the call's interruptible waits).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace support
