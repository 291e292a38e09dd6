#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "support/host_boundary.h"

extern char** environ;

// The watcher and the program's process start as copies of a host thread
// that other threads share memory with: until the exec (the program) or the
// end (the watcher) they make system calls only, straight to the kernel (no
// library lock, no interceptor, nothing allocated).
#define CHILD_CODE __attribute__((no_sanitize("thread"), noinline))

namespace support {

namespace {

// What the watcher hands the caller through the report pipe.
struct Report {
  int32_t end;
  int32_t value;
};

// Everything the children need, made before the first clone.
struct Launch {
  const char* file;
  char* const* argv;
  char* const* envp;
  const char* out_path;  // nullptr: standard output as it is
  int out_flags;
  int report_fd;       // the pipe's write end
  pid_t host, host_group;
  sigset_t program_mask;  // the calling thread's mask, which the program gets
};

constexpr size_t kKernelSigsetSize = sizeof(unsigned long);
constexpr unsigned long bit(int sig) { return 1UL << (sig - 1); }
// The kernel's own sigaction record (x86_64 layout).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};
// How long the watcher goes on killing a group that does not end.
constexpr int64_t kGroupEndLimitNs = 10'000'000'000;

CHILD_CODE long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  return ::syscall(n, a, b, c, d, e);
}

[[noreturn]] CHILD_CODE void child_exit(int code) {
  for (;;) sys(SYS_exit_group, code);
}

CHILD_CODE void child_write(int fd, const void* data, size_t n) {
  while (sys(SYS_write, fd, reinterpret_cast<long>(data), static_cast<long>(n)) < 0 && errno == EINTR) {
  }
}

CHILD_CODE int64_t child_now_ns() {
  timespec ts{};
  sys(SYS_clock_gettime, CLOCK_MONOTONIC, reinterpret_cast<long>(&ts));
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

CHILD_CODE void set_default(int sig) {
  KernelSigaction dfl{};
  dfl.handler = SIG_DFL;
  sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, kKernelSigsetSize);
}

// The program's process: leads nothing (it is in the watcher's group), dies
// with the watcher, gets the caller's signal mask, and reports a failed
// exec as its errno through `exec_fd` (closed on exec).
[[noreturn]] CHILD_CODE void program(const Launch& l, pid_t watcher, int exec_fd) {
  int err = 0;
  if (sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL) != 0 || sys(SYS_getppid) != watcher) child_exit(127);
  if (l.out_path) {
    const long fd = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>(l.out_path), l.out_flags, 0666);
    if (fd < 0 || sys(SYS_dup2, fd, STDOUT_FILENO) < 0) err = errno;
    if (fd > STDOUT_FILENO) sys(SYS_close, fd);
  }
  if (err == 0) {
    sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&l.program_mask), 0, kKernelSigsetSize);
    sys(SYS_execve, reinterpret_cast<long>(l.file), reinterpret_cast<long>(l.argv), reinterpret_cast<long>(l.envp));
    err = errno;
  }
  child_write(exec_fd, &err, sizeof err);
  child_exit(127);
}

// Reaps every child that has ended; the program's status goes to `status`.
CHILD_CODE void reap_ended(pid_t prog, siginfo_t* status, bool* prog_ended) {
  for (;;) {
    siginfo_t info{};
    if (sys(SYS_waitid, P_ALL, 0, reinterpret_cast<long>(&info), WEXITED | WNOHANG | __WALL, 0) != 0) return;
    if (info.si_pid == 0) return;
    if (info.si_pid == prog) {
      *status = info;
      *prog_ended = true;
    }
  }
}

// Kills the group `group` until none of it is left (what its members leave
// behind comes to the watcher, which reaps it), at most kGroupEndLimitNs.
CHILD_CODE void end_group(pid_t group, pid_t prog, siginfo_t* status, bool* prog_ended) {
  const int64_t until = child_now_ns() + kGroupEndLimitNs;
  for (;;) {
    sys(SYS_kill, -group, SIGKILL);
    reap_ended(prog, status, prog_ended);
    if (sys(SYS_kill, -group, 0) != 0 && errno == ESRCH) return;
    if (child_now_ns() > until) return;
    const timespec pause{0, 2'000'000};
    sys(SYS_nanosleep, reinterpret_cast<long>(&pause), 0);
  }
}

CHILD_CODE Report report_of(const siginfo_t& status, int exec_fd) {
  int err = 0;
  if (sys(SYS_read, exec_fd, reinterpret_cast<long>(&err), sizeof err) == static_cast<long>(sizeof err))
    return {static_cast<int32_t>(ProcessEnd::NotStarted), err};
  if (status.si_code == CLD_EXITED) return {static_cast<int32_t>(ProcessEnd::Exited), status.si_status};
  return {static_cast<int32_t>(ProcessEnd::Signalled), status.si_status};
}

// The watcher: SIGCHLD at its default, so it reads the program's status
// whatever the host set; the subreaper of what the program starts; the
// program's group is the watcher's own pid, which stays taken while the
// watcher lives. SIGTERM (the host's death, or the caller's stop) ends the
// group at once. It reports how the program ended, then ends.
[[noreturn]] CHILD_CODE void watcher(const Launch& l) {
  set_default(SIGCHLD);
  set_default(SIGTERM);
  if (sys(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM) != 0 || sys(SYS_getppid) != l.host) child_exit(127);
  sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
  const pid_t self = static_cast<pid_t>(sys(SYS_getpid));
  int exec_pipe[2];
  if (sys(SYS_setpgid, 0, 0) != 0 || sys(SYS_pipe2, reinterpret_cast<long>(exec_pipe), O_CLOEXEC) != 0) {
    const Report r{static_cast<int32_t>(ProcessEnd::NotStarted), errno};
    child_write(l.report_fd, &r, sizeof r);
    child_exit(0);
  }
  const long prog = sys(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (prog == 0) program(l, self, exec_pipe[1]);
  const int clone_err = errno;
  sys(SYS_close, exec_pipe[1]);
  sys(SYS_setpgid, 0, l.host_group);  // out of the group it will kill
  if (prog < 0) {
    const Report r{static_cast<int32_t>(ProcessEnd::NotStarted), clone_err};
    child_write(l.report_fd, &r, sizeof r);
    child_exit(0);
  }
  const unsigned long waited = bit(SIGCHLD) | bit(SIGTERM);
  siginfo_t status{};
  bool ended = false, stopped = false;
  while (!ended && !stopped) {
    siginfo_t info{};
    const long sig = sys(SYS_rt_sigtimedwait, reinterpret_cast<long>(&waited), reinterpret_cast<long>(&info), 0,
                         kKernelSigsetSize);
    stopped = sig == SIGTERM;
    reap_ended(static_cast<pid_t>(prog), &status, &ended);
  }
  end_group(self, static_cast<pid_t>(prog), &status, &ended);
  if (!stopped && ended) {
    const Report r = report_of(status, exec_pipe[0]);
    child_write(l.report_fd, &r, sizeof r);
  }
  child_exit(0);
}

// argv0 as exec finds it on PATH (the parent's, or the system's default);
// empty when it is not there (a bare name is never taken from the working
// folder unless PATH names it).
std::string on_path(const std::string& argv0) {
  if (argv0.find('/') != std::string::npos) return argv0;
  const char* env = std::getenv("PATH");
  const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > at ? path.substr(at, end - at) : ".";
    const std::string file = dir + "/" + argv0;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
    at = end + 1;
  }
  return "";
}

// Starts the watcher as a clone that signals nobody when it ends: the
// host's SIGCHLD rules and its waits for any child leave it alone. Every
// signal is blocked from the clone on (the watcher keeps them blocked and
// waits for its own); the caller's mask is back before this returns.
pid_t start_watcher(Launch& l) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  l.program_mask = old;
  const long pid = ::syscall(SYS_clone, 0, 0, 0, 0, 0);
  if (pid == 0) watcher(l);
  const int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid < 0 ? -err : static_cast<pid_t>(pid);
}

bool watcher_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WCLONE) == 0 &&
         info.si_pid == pid;
}

// Reads the watcher's report until it ends; stops it (SIGTERM) when the
// time is up or the call must stop, and says which in `cut`.
bool await_report(pid_t pid, int fd, int timeout_ms, Report& report, ProcessEnd& cut) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  bool got = false, sent = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 20);
    if (n > 0) {
      Report r{};
      const ssize_t k = ::read(fd, &r, sizeof r);
      if (k == static_cast<ssize_t>(sizeof r)) {
        report = r;
        got = true;
        continue;
      }
      if (k == 0) return got;  // the watcher has ended
      if (k < 0 && errno != EINTR && errno != EAGAIN) return got;
    } else if (watcher_ended(pid)) {
      // A descriptor some fork of the host took keeps the pipe open: the
      // watcher's end is the end.
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      Report r{};
      if (::read(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
        report = r;
        got = true;
      }
      return got;
    }
    if (!sent) {
      const bool stop = line_must_stop();
      if (stop || (timeout_ms > 0 && clock::now() >= deadline)) {
        cut = stop ? ProcessEnd::Stopped : ProcessEnd::TimedOut;
        ::kill(pid, SIGTERM);
        sent = true;
      }
    }
  }
}

ProcessResult not_started(int err) {
  ProcessResult r;
  r.end = ProcessEnd::NotStarted;
  r.value = err;
  return r;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty() || argv[0].empty()) return not_started(ENOENT);
  const std::string file = on_path(argv[0]);
  if (file.empty()) return not_started(ENOENT);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return not_started(errno);
  Launch l{};
  l.file = file.c_str();
  l.argv = args.data();
  l.envp = environ;
  l.out_path = !options.stdout_path.empty() ? options.stdout_path.c_str()
               : options.discard_stdout     ? "/dev/null"
                                            : nullptr;
  l.out_flags = O_WRONLY | O_CLOEXEC | (options.stdout_path.empty() ? 0 : O_CREAT | O_TRUNC);
  l.report_fd = pipefd[1];
  l.host = ::getpid();
  l.host_group = ::getpgrp();
  const pid_t pid = start_watcher(l);
  ::close(pipefd[1]);
  if (pid < 0) {
    ::close(pipefd[0]);
    return not_started(-pid);
  }
  Report report{};
  ProcessEnd cut = ProcessEnd::Unknown;
  const bool got = await_report(pid, pipefd[0], options.timeout_ms, report, cut);
  ::close(pipefd[0]);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | __WCLONE) != 0 && errno == EINTR) {
  }
  ProcessResult r;
  if (cut != ProcessEnd::Unknown) {
    r.end = cut;
  } else if (got) {
    r.end = static_cast<ProcessEnd>(report.end);
    r.value = report.value;
  }
  return r;
}

std::string describe(const ProcessResult& r) {
  switch (r.end) {
    case ProcessEnd::NotStarted:
      return "not started, errno " + std::to_string(r.value);
    case ProcessEnd::Exited:
      return "exit status " + std::to_string(r.value);
    case ProcessEnd::Signalled:
      return "ended by signal " + std::to_string(r.value);
    case ProcessEnd::TimedOut:
      return "time limit passed, killed";
    case ProcessEnd::Stopped:
      return "stopped with the call, killed";
    case ProcessEnd::Unknown:
      break;
  }
  return "end could not be read";
}

}  // namespace support
