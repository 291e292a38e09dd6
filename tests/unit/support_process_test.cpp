#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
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

TEST(Process, PassesItsArgumentsAsTheyAreAndRedirectsOutput) {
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
}

// The pids a program wrote to `pidfile` (itself, what it started).
std::vector<pid_t> PidsIn(const std::string& pidfile) {
  std::ifstream in(pidfile);
  std::vector<pid_t> pids;
  for (pid_t p = 0; in >> p;) pids.push_back(p);
  return pids;
}

// A process runs something: it exists and is no zombie.
bool Runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(stat), {});
  } catch (const std::ios_base::failure&) {
    return false;  // it ended while it was read (ESRCH)
  }
  return !text.empty() && text.substr(text.rfind(')') + 2, 1) != "Z";
}

bool AllEnd(const std::vector<pid_t>& pids, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::any_of(pids.begin(), pids.end(), Runs) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::none_of(pids.begin(), pids.end(), Runs);
}

// What the host does with its children while a program runs.
struct HostWay {
  const char* name;
  std::function<std::function<void()>()> start;  // returns the undo
};

std::function<void()> IgnoreSigchld() {
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ign, &old);
  return [old] { sigaction(SIGCHLD, &old, nullptr); };
}

// A host thread that reaps every child it can, as a host's own reaper loop.
std::function<void()> ReapEverything() {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto reaper = std::make_shared<std::thread>([stop] {
    while (!*stop) {
      int status = 0;
      if (::waitpid(-1, &status, WNOHANG) <= 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  return [stop, reaper] {
    *stop = true;
    reaper->join();
  };
}

// Each end is read as it was, whatever the host does with SIGCHLD, and
// nothing the program started outlives the call.
TEST(Process, ReadsHowTheProgramEndedWhateverTheHostDoesWithItsChildren) {
  const std::vector<HostWay> ways = {
      {"SIGCHLD default", [] { return std::function<void()>([] {}); }},
      {"SIGCHLD ignored", IgnoreSigchld},
      {"a reaping host thread", ReapEverything},
  };
  struct Row {
    const char* name;
    std::string script;
    support::ProcessEnd end;
    int value;
    // how long a program whose watcher was killed may take to end after the call
    std::chrono::milliseconds ends_within{0};
    // Only the rows that never end wait out a short limit, long enough for a
    // loaded machine's shell to note its pids first; the others end on their
    // own, however slow the machine is to start them.
    int timeout_ms() const { return end == support::ProcessEnd::TimedOut ? 3000 : 30000; }
  };
  const std::string helper = "sleep 30 & echo $! >> \"$1\"; ";
  // setpgid, not setsid: out of the program's group, still of its tree
  const std::string away = std::string(HOST_PYTHON) +
                           " -c 'import os, time; os.setpgid(0, 0); time.sleep(30)' </dev/null >/dev/null 2>&1 & "
                           "echo $! >> \"$1\"; ";
  const std::vector<Row> rows = {
      {"exit 0", "echo $$ >> \"$1\"; exit 0", support::ProcessEnd::Exited, 0},
      {"exit 3", "echo $$ >> \"$1\"; sleep 0.1; exit 3", support::ProcessEnd::Exited, 3},
      {"killed", "echo $$ >> \"$1\"; kill -9 $$", support::ProcessEnd::Signalled, SIGKILL},
      {"never ends", "echo $$ >> \"$1\"; trap '' TERM; " + helper + "sleep 30", support::ProcessEnd::TimedOut, 0},
      {"starts a helper", "echo $$ >> \"$1\"; trap '' TERM; " + helper + "exit 0", support::ProcessEnd::Exited, 0},
      {"helper, then exit 3", "echo $$ >> \"$1\"; " + helper + "exit 3", support::ProcessEnd::Exited, 3},
      {"a helper leaves the group", "echo $$ >> \"$1\"; " + away + "sleep 0.2; exit 0", support::ProcessEnd::Exited, 0},
      {"a helper leaves the group, never ends", "echo $$ >> \"$1\"; " + away + "sleep 30", support::ProcessEnd::TimedOut,
       0},
      // out of the group, its watcher gone: only its death signal ends it before its 30 s
      {"leaves its group and kills its watcher", "echo $$ >> \"$1\"; exec " + std::string(HOST_PYTHON) +
           " -c 'import os, time; os.setpgid(0, 0); os.kill(os.getppid(), 9); time.sleep(30)'",
       support::ProcessEnd::Unknown, 0, std::chrono::seconds(10)},
  };
  for (const HostWay& way : ways) {
    const auto undo = way.start();
    for (const Row& row : rows) {
      const std::string dir = testing_host::make_temp_dir(), pidfile = dir + "/pids";
      ProcessOptions opt;
      opt.timeout_ms = row.timeout_ms();
      const auto start = std::chrono::steady_clock::now();
      const auto r = run_process({"/bin/sh", "-c", row.script, "sh", pidfile}, opt);
      // well before the helpers' 30 s
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << way.name << ": " << row.name;
      EXPECT_EQ(r.end, row.end) << way.name << ": " << row.name << ", " << support::describe(r);
      EXPECT_EQ(r.value, row.value) << way.name << ": " << row.name;
      const std::vector<pid_t> pids = PidsIn(pidfile);
      EXPECT_FALSE(pids.empty()) << way.name << ": " << row.name;
      EXPECT_TRUE(AllEnd(pids, row.ends_within)) << way.name << ": " << row.name;
    }
    const auto missing = run_process({"/nonexistent/tool"});
    EXPECT_EQ(missing.end, support::ProcessEnd::NotStarted) << way.name;
    EXPECT_EQ(missing.value, ENOENT) << way.name;
    undo();
  }
}

// A program is started as it is named: on PATH without a path, as given
// with one; one that is not there is ENOENT.
TEST(Process, AProgramIsFoundAsNamed) {
  struct Case {
    std::vector<std::string> argv;
    support::ProcessEnd end;
    int value;
  };
  const std::vector<Case> cases = {
      {{"sh", "-c", "exit 5"}, support::ProcessEnd::Exited, 5},
      {{"/bin/sh", "-c", "exit 7"}, support::ProcessEnd::Exited, 7},
      {{"no-such-program-here"}, support::ProcessEnd::NotStarted, ENOENT},
      {{"/nonexistent/tool"}, support::ProcessEnd::NotStarted, ENOENT},
      {{"/etc/passwd"}, support::ProcessEnd::NotStarted, EACCES},
  };
  for (const auto& c : cases) {
    auto r = run_process(c.argv);
    EXPECT_EQ(r.end, c.end) << c.argv[0];
    EXPECT_EQ(r.value, c.value) << c.argv[0];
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
  const auto r = run_process({"only-here"});
  ASSERT_EQ(chdir(was), 0);
  unlink(prog.c_str());
  rmdir(dir);
  EXPECT_EQ(r.end, support::ProcessEnd::NotStarted);
  EXPECT_EQ(r.value, ENOENT);
}

// While a program runs, the host's descriptors are the host's alone, also
// one left open across exec: a lock the host drops (a port's flock) is free
// for the next open at once, in neither the watcher nor the program.
TEST(Process, HoldsNoDescriptorOfTheHosts) {
  const std::string path = testing_host::make_temp_dir() + "/port";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::thread run([] { EXPECT_TRUE(run_process({"/bin/sleep", "1"}).ok()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::close(fd);
  const int again = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "a copy of the host's descriptor holds its lock";
  ::close(again);
  run.join();
}

// A parent killed while its program runs: the program goes, and so does
// what it started, though it ignores SIGTERM.
TEST(Process, TheProgramsGroupEndsWithItsParent) {
  std::string dir = testing_host::make_temp_dir();
  const std::string pidfile = dir + "/pids";
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    run_process({"/bin/sh", "-c", "trap '' TERM; sleep 30 & echo $! >> \"$1\"; echo $$ >> \"$1\"; wait", "sh",
                 pidfile});
    _exit(0);
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < 1000 && pids.size() < 2; ++i) {
    pids = PidsIn(pidfile);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(pids.size(), 2u);
  ::kill(parent, SIGKILL);
  int status = 0;
  ::waitpid(parent, &status, 0);
  EXPECT_TRUE(AllEnd(pids, std::chrono::seconds(5))) << "the program's group outlived its parent";
}

// The waits of a host call end when the call must stop (here: the host
// raised during it): a pause and a child program's wait alike.
TEST(InterruptibleWaits, EndWhenTheCallMustStop) {
  struct Row {
    const char* name;
    std::function<void()> wait;
  };
  const std::vector<Row> rows = {
      {"pause", [] { support::sleep_s(5.0); }},
      {"child program", [] {
         const support::ProcessResult r = run_process({"/bin/sleep", "5"});
         EXPECT_EQ(r.end, support::ProcessEnd::Stopped);
         EXPECT_FALSE(r.ok());
       }},
  };
  for (const Row& row : rows) {
    support::interruptible_call_begin();
    support::set_host_raised(true);
    const auto start = std::chrono::steady_clock::now();
    row.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << row.name;
    support::set_host_raised(false);
    support::interruptible_call_end();
  }
  // Outside a stopping call a pause lasts its time.
  const auto start = std::chrono::steady_clock::now();
  support::sleep_s(0.05);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

long sleeps_of_this_thread() {
  struct rusage ru {};
  EXPECT_EQ(getrusage(RUSAGE_THREAD, &ru), 0);
  return ru.ru_nvcsw;
}

// A pause, in a host call and outside one, does not wake every few
// milliseconds to look whether the call must stop: what stops it rings a bell
// the pause waits on.
TEST(InterruptibleWaits, APauseDoesNotWakeToLook) {
  for (const bool in_call : {false, true}) {
    if (in_call) support::interruptible_call_begin();
    const long before = sleeps_of_this_thread();
    support::sleep_s(1.0);
    const long slept = sleeps_of_this_thread() - before;
    if (in_call) support::interruptible_call_end();
    EXPECT_LT(slept, 5) << "in a call " << in_call;
  }
}

}  // namespace
