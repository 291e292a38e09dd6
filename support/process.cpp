#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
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
  int report_fd;       // the pipe's write end (above standard error)
  pid_t host, host_group;
  bool own_group;      // the program leads a group of its own (the host is not on its terminal)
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
// How long the watcher goes on killing what the program started.
constexpr int64_t kGroupEndLimitNs = 10'000'000'000;
constexpr int kSignals = 64;
constexpr long kLastFd = 0x7fffffff;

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

// Closes every descriptor from `lo` to `hi`; without close_range, those
// under the limit of open descriptors one by one.
CHILD_CODE void close_span(long lo, long hi) {
  if (lo > hi || sys(SYS_close_range, lo, hi, 0) == 0) return;
  struct {
    uint64_t cur, max;
  } limit{};
  if (sys(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, reinterpret_cast<long>(&limit)) != 0) limit.cur = 65536;
  for (long fd = lo; fd <= hi && static_cast<uint64_t>(fd) < limit.cur; ++fd) sys(SYS_close, fd);
}

// Every descriptor from 3 on but `keep` (3 or above) goes: a copy of a
// host descriptor would hold what the host holds (a port's lock) after the
// host has closed it.
CHILD_CODE void close_all_but_stdio_and(int keep) {
  close_span(3, keep - 1);
  close_span(keep + 1, kLastFd);
}

// A descriptor the watcher makes never takes the place of standard input,
// output or error (which the program gets).
CHILD_CODE int above_stdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const long moved = sys(SYS_fcntl, fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  sys(SYS_close, fd);
  return static_cast<int>(moved);
}

// The program's process: dies with the watcher, starts with every signal at
// its default and none blocked, as a program the operator starts, and
// reports a failed exec as its errno through `exec_fd` (closed on exec).
[[noreturn]] CHILD_CODE void program(const Launch& l, pid_t watcher, int exec_fd) {
  int err = 0;
  if (sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL) != 0 || sys(SYS_getppid) != watcher) child_exit(127);
  if (l.out_path) {
    const long fd = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>(l.out_path), l.out_flags, 0666);
    if (fd < 0 || sys(SYS_dup2, fd, STDOUT_FILENO) < 0) err = errno;
    if (fd > STDOUT_FILENO) sys(SYS_close, fd);
  }
  if (err == 0) {
    for (int sig = 1; sig <= kSignals; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) set_default(sig);
    const unsigned long none = 0;
    sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, kKernelSigsetSize);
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

// Whether the watcher has a child left, ended or not.
CHILD_CODE bool has_children() {
  siginfo_t info{};
  return sys(SYS_waitid, P_ALL, 0, reinterpret_cast<long>(&info), WEXITED | WNOHANG | WNOWAIT | __WALL, 0) == 0 ||
         errno != ECHILD;
}

// The parent of `pid` as /proc/PID/stat gives it (-1: unreadable).
CHILD_CODE long parent_of(const char* pid) {
  char path[64] = "/proc/";
  size_t n = 6;
  for (const char* c = pid; *c && n < 50; ++c) path[n++] = *c;
  const char tail[] = "/stat";
  for (size_t i = 0; i < sizeof tail; ++i) path[n++] = tail[i];
  const long fd = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  const long got = sys(SYS_read, fd, reinterpret_cast<long>(text), sizeof text - 1);
  sys(SYS_close, fd);
  if (got <= 0) return -1;
  long at = got - 1;
  while (at >= 0 && text[at] != ')') --at;  // the name may hold anything
  if (at < 0 || at + 4 >= got) return -1;
  long parent = 0;
  for (at += 4; at < got && text[at] >= '0' && text[at] <= '9'; ++at) parent = parent * 10 + (text[at] - '0');
  return parent;
}

// Kills every child of the watcher that /proc shows; false without /proc.
// A child's pid stays its own until the watcher reaps it.
CHILD_CODE bool kill_children(pid_t self) {
  const long dir = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  struct Entry {
    uint64_t ino;
    int64_t off;
    unsigned short size;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buf[8192];
  for (long n; (n = sys(SYS_getdents64, dir, reinterpret_cast<long>(buf), sizeof buf)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const Entry*>(buf + at);
      at += e->size;
      long pid = 0;
      for (const char* c = e->name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (pid > 0 && parent_of(e->name) == self) sys(SYS_kill, pid, SIGKILL);
    }
  }
  sys(SYS_close, dir);
  return true;
}

// Ends the program and everything it started, at most kGroupEndLimitNs:
// its group at once when it has one, then the tree, child by child, as
// what a killed child leaves behind comes to the watcher (its subreaper).
// A process that left the group is reached as one of the tree.
CHILD_CODE void end_tree(const Launch& l, pid_t self, pid_t prog, siginfo_t* status, bool* prog_ended) {
  const int64_t until = child_now_ns() + kGroupEndLimitNs;
  for (;;) {
    if (l.own_group) sys(SYS_kill, -self, SIGKILL);
    if (!*prog_ended) sys(SYS_kill, prog, SIGKILL);
    reap_ended(prog, status, prog_ended);
    if (!has_children()) return;
    kill_children(self);
    reap_ended(prog, status, prog_ended);
    if (!has_children() || child_now_ns() > until) return;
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

CHILD_CODE void send_report(const Launch& l, ProcessEnd end, int value) {
  const Report r{static_cast<int32_t>(end), value};
  child_write(l.report_fd, &r, sizeof r);
}

// The watcher: keeps nothing of the host's but standard input, output and
// error (for the program, until it starts) and the report pipe; SIGCHLD at
// its default, so it reads the program's status whatever the host set; the
// subreaper of what the program starts. Off a terminal the program leads a
// group of its own, the watcher's pid, which stays taken while the watcher
// is not reaped; on the host's terminal it stays in the host's group, the
// terminal's foreground, and reads it as the host does. SIGTERM (the host's
// death, or the caller's stop) ends the program at once. It reports how the
// program ended, then ends.
[[noreturn]] CHILD_CODE void watcher(const Launch& l) {
  close_all_but_stdio_and(l.report_fd);
  set_default(SIGCHLD);
  set_default(SIGTERM);
  if (sys(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM) != 0 || sys(SYS_getppid) != l.host) child_exit(127);
  sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
  const pid_t self = static_cast<pid_t>(sys(SYS_getpid));
  int exec_pipe[2];
  if ((l.own_group && sys(SYS_setpgid, 0, 0) != 0) ||
      sys(SYS_pipe2, reinterpret_cast<long>(exec_pipe), O_CLOEXEC) != 0) {
    send_report(l, ProcessEnd::NotStarted, errno);
    child_exit(0);
  }
  exec_pipe[0] = above_stdio(exec_pipe[0]);
  exec_pipe[1] = above_stdio(exec_pipe[1]);
  const long prog = exec_pipe[0] < 0 || exec_pipe[1] < 0 ? -1 : sys(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (prog == 0) program(l, self, exec_pipe[1]);
  const int clone_err = errno;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, exec_pipe[1]}) sys(SYS_close, fd);
  if (l.own_group) sys(SYS_setpgid, 0, l.host_group);  // out of the group it will kill
  if (prog < 0) {
    send_report(l, ProcessEnd::NotStarted, clone_err);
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
  end_tree(l, self, static_cast<pid_t>(prog), &status, &ended);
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
  const long pid = ::syscall(SYS_clone, 0, 0, 0, 0, 0);
  if (pid == 0) watcher(l);
  const int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid < 0 ? -err : static_cast<pid_t>(pid);
}

// Whether the host's group is the foreground of its terminal: then the
// program runs in it, reading the terminal as the host may.
bool host_on_its_terminal() {
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty < 0) return false;
  const bool foreground = ::tcgetpgrp(tty) == ::getpgrp();
  ::close(tty);
  return foreground;
}

// The report pipe, both ends above standard error (which the program gets
// as the host has them, closed ones closed).
bool report_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > STDERR_FILENO) continue;
    const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fds[i]);
    fds[i] = moved;
  }
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
  return false;
}

// A watcher that ended without a report was killed from outside: what the
// program started goes with its group. The group's id is the watcher's pid,
// which no other process takes while the watcher is not reaped.
void end_group_left(pid_t watcher) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (::kill(-watcher, SIGKILL) == 0 && std::chrono::steady_clock::now() < until) ::usleep(2000);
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
  if (!report_pipe(pipefd)) return not_started(errno);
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
  l.own_group = !host_on_its_terminal();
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
  if (!got && l.own_group) end_group_left(pid);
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

namespace {
// A /proc file's text (its size reads as 0): at most `limit` bytes, empty when unreadable.
std::string proc_text(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(limit, '\0');
  size_t got = 0;
  for (ssize_t n; got < limit && (n = ::read(fd, text.data() + got, limit - got)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}
}  // namespace

std::string describe_process(long pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string text = proc_text(base + "/cmdline", 512);
  if (text.empty()) text = proc_text(base + "/comm", 64);
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
  for (char& c : text)
    if (c == '\0') c = ' ';
  const std::string out = "pid " + std::to_string(pid);
  return text.empty() ? out : out + ", " + text;
}

}  // namespace support
