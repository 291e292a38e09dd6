#pragma once
// Child processes started from an argument vector (never through a shell).
#include <string>
#include <vector>

namespace support {

// How a program's run ended. Unknown: its end could not be read (the
// process watching it was killed from outside); never a success.
enum class ProcessEnd { NotStarted, Exited, Signalled, TimedOut, Stopped, Unknown };

struct ProcessResult {
  ProcessEnd end = ProcessEnd::Unknown;
  // Exited: the exit status; Signalled: the signal; NotStarted: the errno.
  int value = 0;

  bool ok() const { return end == ProcessEnd::Exited && value == 0; }
};

struct ProcessOptions {
  int timeout_ms = 60000;       // <= 0: no limit
  std::string stdout_path;      // non-empty: the child's standard output goes to this file (truncated)
  bool discard_stdout = false;  // standard output to /dev/null (when no stdout_path)
};

// Runs argv[0] (searched on PATH when it holds no '/', never in the working
// folder unless PATH names it) with the arguments. The program gets the
// host's standard input, output and error and no other descriptor, every
// signal at its default and none blocked; on the host's terminal (the host's
// group its foreground) it runs in the host's group and may read it, off one
// in a group of its own. A watcher process between the caller and the
// program, which keeps no descriptor of the host's but its report pipe,
// reads the program's status itself, so whatever the host does with SIGCHLD
// (ignores it, or reaps every child it can) the end is read; the watcher
// raises no SIGCHLD and a plain wait for any child does not see it. When the
// program ends, on time-out, when the caller's call must stop
// (line_must_stop) and when the host dies, the program and everything it
// started are killed (SIGKILL), a process that left its group among them;
// the call returns once none of them runs any more. A watcher killed from
// outside answers Unknown; what the program started ends with its group.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// "exit status 3", "signal 9", "time limit passed", ...: for log lines.
std::string describe(const ProcessResult& r);

// "pid 123, python3 hold.py /dev/pts/4": a running process as /proc shows
// it (its command line, or its name; only the pid when neither is readable).
std::string describe_process(long pid);

}  // namespace support
