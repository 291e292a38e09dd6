#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
    char path[64], buf[512];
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

  FileActions actions;
  if (!options.stdout_path.empty()) {
    posix_spawn_file_actions_addopen(&actions.fa, STDOUT_FILENO, options.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else if (options.discard_stdout) {
    posix_spawn_file_actions_addopen(&actions.fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }

  // The child leads a process group of its own, so that a time-out ends
  // whatever it started too.
  SpawnAttr attr;
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr.attr, 0);
  pid_t pid = 0;
  int rc = argv[0].find('/') == std::string::npos
               ? posix_spawnp(&pid, args[0], &actions.fa, &attr.attr, args.data(), environ)
               : posix_spawn(&pid, args[0], &actions.fa, &attr.attr, args.data(), environ);
  if (rc != 0) {
    r.spawn_error = rc;
    return r;
  }
  r.started = true;

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(options.timeout_ms);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    siginfo_t info{};
    const int w = waitid(P_PID, pid, &info, WEXITED | WNOWAIT | (options.timeout_ms > 0 ? WNOHANG : 0));
    if (w == 0 && info.si_pid == pid) {
      fill_status(r, reap(pid, options.end_group));
      return r;
    }
    if (w < 0 && errno != EINTR) return r;
    if (options.timeout_ms > 0 && clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      reap(pid, true);
      r.timed_out = true;
      return r;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

}  // namespace support
