#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers/host_python.h"
#include "support/host_boundary.h"
#include "support/process.h"
#include "support/sleep.h"

namespace {

using support::ProcessOptions;
using support::run_process;

TEST(Process, ReturnsTheExitStatusAndRedirectsOutput) {
  std::string dir = testing_host::make_temp_dir();
  ProcessOptions opt;
  opt.stdout_path = dir + "/out.txt";
  // Arguments reach the child as they are: no shell interprets them.
  auto r = run_process({"printf", "%s|", "a b", "$HOME;", "`x`"}, opt);
  EXPECT_TRUE(r.ok());
  std::ifstream in(opt.stdout_path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "a b|$HOME;|`x`|");

  auto f = run_process({"/bin/sh", "-c", "exit 7"});
  EXPECT_TRUE(f.started && f.exited);
  EXPECT_EQ(f.exit_status, 7);
  EXPECT_FALSE(f.ok());
}

TEST(Process, ReportsASpawnFailure) {
  auto r = run_process({"/nonexistent/tool"});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.spawn_error, ENOENT);
}

TEST(Process, KillsAChildThatRunsPastItsLimit) {
  ProcessOptions opt;
  opt.timeout_ms = 200;
  auto start = std::chrono::steady_clock::now();
  auto r = run_process({"sleep", "30"}, opt);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  EXPECT_LT(ms, 5000);
}

// The child the run left behind (its number in `pidfile`) is gone, or a
// zombie nobody reaped: either way it runs nothing, and its late mark never
// appears.
void ExpectLeftChildEnded(const std::string& pidfile, const std::string& mark) {
  std::ifstream in(pidfile);
  pid_t child = 0;
  ASSERT_TRUE(in >> child);
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  std::string line;
  if (std::getline(stat, line)) { EXPECT_EQ(line[line.rfind(')') + 2], 'Z') << line; }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  struct stat st {};
  EXPECT_NE(::stat(mark.c_str(), &st), 0) << "the left-behind child wrote later";
}

TEST(Process, ATimeOutEndsWhatTheChildStarted) {
  // A wrapper that leaves a child behind it and hangs: the child would
  // write its mark a second after the limit.
  std::string dir = testing_host::make_temp_dir();
  const std::string mark = dir + "/mark", pidfile = dir + "/pid";
  ProcessOptions opt;
  opt.timeout_ms = 200;
  auto r = run_process({"/bin/sh", "-c", "(sleep 1.2; echo late > \"$1\") & echo $! > \"$2\"; exec sleep 30", "sh",
                        mark, pidfile},
                       opt);
  EXPECT_TRUE(r.timed_out);
  ExpectLeftChildEnded(pidfile, mark);
}

TEST(Process, WithEndGroupNothingTheChildStartedOutlivesIt) {
  // A child that ends well but leaves a grandchild that would write later.
  std::string dir = testing_host::make_temp_dir();
  const std::string mark = dir + "/mark", pidfile = dir + "/pid";
  ProcessOptions opt;
  opt.end_group = true;
  auto r = run_process({"/bin/sh", "-c", "(sleep 1.2; echo late > \"$1\") & echo $! > \"$2\"", "sh", mark, pidfile},
                       opt);
  EXPECT_TRUE(r.ok());
  ExpectLeftChildEnded(pidfile, mark);
}

// With SIGCHLD ignored the system reaps the child itself: the run ends
// when the child does, its status counted as 0 and marked unread.
TEST(Process, WithSigchldIgnoredTheEndIsSeenAndTheStatusIsUnread) {
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ign, &old);
  for (bool bound : {false, true}) {
    ProcessOptions opt;
    opt.die_with_parent = bound;
    opt.timeout_ms = 5000;
    const auto start = std::chrono::steady_clock::now();
    auto r = run_process({"/bin/sh", "-c", "sleep 0.2; exit 7"}, opt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << bound;
    EXPECT_TRUE(r.started && r.exited && r.status_unread && !r.timed_out) << bound;
    EXPECT_EQ(r.exit_status, 0) << bound;
  }
  sigaction(SIGCHLD, &old, nullptr);
}

// Bound to its parent, a program is started as it is named: on PATH without
// a path, as given with one; one that is not there is ENOENT.
TEST(Process, BoundToItsParentAProgramIsFoundAsNamed) {
  ProcessOptions opt;
  opt.die_with_parent = true;
  struct Case {
    std::vector<std::string> argv;
    bool started;
    int exit_status, spawn_error;
  };
  const std::vector<Case> cases = {
      {{"sh", "-c", "exit 5"}, true, 5, 0},
      {{"/bin/sh", "-c", "exit 7"}, true, 7, 0},
      {{"no-such-program-here"}, false, 0, ENOENT},
      {{"/nonexistent/tool"}, false, 0, ENOENT},
  };
  for (const auto& c : cases) {
    auto r = run_process(c.argv, opt);
    EXPECT_EQ(r.started, c.started) << c.argv[0];
    if (c.started) {
      EXPECT_TRUE(r.exited) << c.argv[0];
      EXPECT_EQ(r.exit_status, c.exit_status) << c.argv[0];
    } else {
      EXPECT_EQ(r.spawn_error, c.spawn_error) << c.argv[0];
    }
  }
  // A bare name PATH does not hold is not taken from the working folder.
  char dir[] = "/tmp/onpath-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string prog = std::string(dir) + "/only-here";
  std::ofstream(prog) << "#!/bin/sh\nexit 3\n";
  ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  const auto r = run_process({"only-here"}, opt);
  ASSERT_EQ(chdir(was), 0);
  unlink(prog.c_str());
  rmdir(dir);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.spawn_error, ENOENT);
}

// A parent killed while its child runs: the child goes too.
TEST(Process, BoundToItsParentAChildEndsWithIt) {
  ProcessOptions opt;
  opt.die_with_parent = true;
  std::string dir = testing_host::make_temp_dir();
  const std::string pidfile = dir + "/pid";
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    run_process({"/bin/sh", "-c", "echo $$ > \"$1\"; exec sleep 30", "sh", pidfile}, opt);
    _exit(0);
  }
  pid_t child = 0;
  for (int i = 0; i < 1000 && child == 0; ++i) {
    std::ifstream in(pidfile);
    if (!(in >> child)) child = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(child, 0);
  ::kill(parent, SIGKILL);
  int status = 0;
  ::waitpid(parent, &status, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    gone = text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the child outlived its parent";
}

// The waits of a host call end when the call must stop (here: an error the
// host raised is kept for it): a pause and a child program's wait alike.
TEST(InterruptibleWaits, EndWhenTheCallMustStop) {
  struct Row {
    const char* name;
    std::function<void()> wait;
  };
  const std::vector<Row> rows = {
      {"pause", [] { support::sleep_s(5.0); }},
      {"child program", [] {
         const support::ProcessResult r = run_process({"/bin/sleep", "5"});
         EXPECT_TRUE(r.stopped);
         EXPECT_FALSE(r.ok());
       }},
  };
  int marker = 0;
  for (const Row& row : rows) {
    support::interruptible_call_begin();
    ASSERT_TRUE(support::keep_host_error({&marker, nullptr, nullptr}));
    const auto start = std::chrono::steady_clock::now();
    row.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << row.name;
    support::take_host_error();
    support::interruptible_call_end();
  }
  // Outside a stopping call a pause lasts its time.
  const auto start = std::chrono::steady_clock::now();
  support::sleep_s(0.05);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
