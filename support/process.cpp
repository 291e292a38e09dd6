#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/host_boundary.h"

extern char** environ;

namespace support {

namespace {

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

void fill_status(ProcessResult& r, int status) {
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
}

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// True while a process of group `pgid` still runs (a zombie runs nothing).
bool group_runs(pid_t pgid) {
  DIR* d = ::opendir("/proc");
  if (!d) return ::kill(-pgid, 0) == 0;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[sizeof "/proc//stat" + sizeof e->d_name], buf[512];
    std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    FILE* f = std::fopen(path, "re");
    if (!f) continue;
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // "pid (comm) state ppid pgrp ...": comm may hold anything, up to the last ')'.
    const char* rest = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (rest && std::sscanf(rest + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z' &&
        state != 'X') {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Kills what is left of the process group `pgid` and waits until no member
// runs any more.
void end_group(pid_t pgid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (group_runs(pgid) && std::chrono::steady_clock::now() < until) {
    ::kill(-pgid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Reaps the child, with `group` once nothing else of its group runs (its
// grandchildren included); until then the unreaped child keeps the group's
// number taken.
int reap(pid_t pid, bool group) {
  if (group) end_group(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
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

// fork and exec of `file` with a parent-death signal, which a spawn cannot
// set: the child leads its own group, gets SIGKILL once the parent is gone,
// and reports a failed exec through a close-on-exec pipe. Only
// async-signal-safe calls between fork and exec. Returns the pid, or -errno.
pid_t spawn_bound_to_parent(const char* file, char* const* args, const std::string& stdout_path, bool discard_stdout) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return -errno;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return -e;
  }
  if (pid == 0) {
    ::close(pipefd[0]);
    int err = 0;
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(127);
    const char* out = !stdout_path.empty() ? stdout_path.c_str() : discard_stdout ? "/dev/null" : nullptr;
    if (out) {
      const int fd = ::open(out, O_WRONLY | O_CREAT | O_CLOEXEC | (stdout_path.empty() ? 0 : O_TRUNC), 0644);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) err = errno;
      if (fd > STDOUT_FILENO) ::close(fd);
    }
    if (err == 0) {
      ::execve(file, args, environ);
      err = errno;
    }
    while (::write(pipefd[1], &err, sizeof err) < 0 && errno == EINTR) {
    }
    _exit(127);
  }
  ::close(pipefd[1]);
  int err = 0;
  ssize_t n;
  while ((n = ::read(pipefd[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(pipefd[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -err;
  }
  return pid;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult r;
  if (argv.empty() || argv[0].empty()) {
    r.spawn_error = ENOENT;
    return r;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child leads a process group of its own, so that a time-out ends
  // whatever it started too.
  pid_t pid = 0;
  if (options.die_with_parent) {
    const std::string file = on_path(argv[0]);
    if (file.empty()) {
      r.spawn_error = ENOENT;
      return r;
    }
    pid = spawn_bound_to_parent(file.c_str(), args.data(), options.stdout_path, options.discard_stdout);
    if (pid < 0) {
      r.spawn_error = static_cast<int>(-pid);
      return r;
    }
  } else {
    FileActions actions;
    if (!options.stdout_path.empty()) {
      posix_spawn_file_actions_addopen(&actions.fa, STDOUT_FILENO, options.stdout_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (options.discard_stdout) {
      posix_spawn_file_actions_addopen(&actions.fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    SpawnAttr attr;
    posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr.attr, 0);
    int rc = argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, args[0], &actions.fa, &attr.attr, args.data(), environ)
                 : posix_spawn(&pid, args[0], &actions.fa, &attr.attr, args.data(), environ);
    if (rc != 0) {
      r.spawn_error = rc;
      return r;
    }
  }
  r.started = true;

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(options.timeout_ms);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    siginfo_t info{};
    const int w = waitid(P_PID, pid, &info, WEXITED | WNOWAIT | WNOHANG);
    if (w == 0 && info.si_pid == pid) {
      fill_status(r, reap(pid, options.end_group));
      return r;
    }
    if (w < 0 && errno == ECHILD) {
      // Ended and reaped already (SIGCHLD ignored, or another waiter took
      // it): its status is gone, counted as 0 as the host's own
      // subprocess module counts it.
      if (options.end_group) end_group(pid);
      r.exited = r.status_unread = true;
      r.exit_status = 0;
      return r;
    }
    if (w < 0 && errno != EINTR) return r;
    const bool stop = line_must_stop();
    if (stop || (options.timeout_ms > 0 && clock::now() >= deadline)) {
      ::kill(-pid, SIGKILL);
      reap(pid, true);
      (stop ? r.stopped : r.timed_out) = true;
      return r;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

}  // namespace support
