// Locks and published values across a fork: the fork waits for no holder;
// the child finds every lock another thread held free, keeps the forking
// thread's own hold, and reads the last published value whole.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/console.h"
#include "support/errors.h"
#include "support/lock_holds.h"
#include "support/process_lock.h"
#include "support/site_area.h"

namespace {

using namespace std::chrono_literals;

// Forks, runs `child` there under a 10 s alarm (its exit status: 0 when it
// answered true), and gives the child's wait status.
int in_child(const std::function<bool()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    support::after_fork_in_child();
    _exit(child() ? 0 : 1);
  }
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, 0), pid);
  return st;
}

// Another thread holds each lock for as long as the test runs.
class HeldElsewhere : public ::testing::Test {
 protected:
  void hold(const std::function<void()>& take, const std::function<void()>& give) {
    holder_ = std::thread([=, this] {
      take();
      taken_ = true;
      while (!done_) std::this_thread::sleep_for(1ms);
      give();
    });
    while (!taken_) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {  // before the locks of the test's own go
    done_ = true;
    if (holder_.joinable()) holder_.join();
  }
  std::thread holder_;
  std::atomic<bool> taken_{false}, done_{false};
};

TEST_F(HeldElsewhere, AChildFindsEveryLockFree) {
  static support::ProcessMutex plain;
  auto inside = std::make_unique<support::ProcessMutex>();  // a lock inside an object
  static support::DeferringMutex deferring;
  hold([&] { plain.lock(), inside->lock(), deferring.lock(); },
       [&] { plain.unlock(), inside->unlock(), deferring.unlock(); });
  const auto t0 = std::chrono::steady_clock::now();
  const int st = in_child([&] {
    if (!plain.try_lock() || !inside->try_lock() || deferring.locked() || !deferring.try_lock()) return false;
    plain.unlock(), inside->unlock(), deferring.unlock();
    std::lock_guard again(deferring);  // and a blocking wait takes it
    return true;
  });
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // the fork waited for no holder
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_FALSE(plain.try_lock());  // the parent's holder still has them
  EXPECT_TRUE(deferring.locked());
  TearDown();
}

TEST(ForkingThread, KeepsItsOwnHoldInTheChild) {
  static support::DeferringMutex m;
  support::lock_for_host(m);
  const int st = in_child([] {
    if (!m.held_here() || !m.locked() || m.try_lock()) return false;
    support::unlock_for_host(m);
    return !m.locked() && m.try_lock();
  });
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
  support::unlock_for_host(m);
}

TEST(HostHold, AnyThreadReleasesItAndNoneASystemHold) {
  support::DeferringMutex m;
  support::lock_for_host(m);
  std::thread([&] { support::unlock_for_host(m); }).join();
  EXPECT_FALSE(m.locked());
  EXPECT_THROW(support::unlock_for_host(m), std::exception);  // unlocked
  std::lock_guard system(m);
  EXPECT_THROW(support::unlock_for_host(m), std::exception);  // not the host's
  EXPECT_TRUE(m.locked());
}

// A value replaced in a loop by another thread: each child reads a whole
// version and publishes its own.
TEST(Published, AChildReadsTheLastVersionWhole) {
  static support::Published<std::string> p(std::make_shared<const std::string>(4096, 'a'));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (char c = 'a'; !done; c = c == 'z' ? 'a' : static_cast<char>(c + 1))
      p.set(std::make_shared<const std::string>(4096, c));
  });
  for (int i = 0; i < 40; ++i) {
    const int st = in_child([] {
      const auto v = p.get();
      const bool whole = v && v->size() == 4096 && v->find_first_not_of((*v)[0]) == std::string::npos;
      p.set(std::make_shared<const std::string>("child"));
      return whole && *p.get() == "child";
    });
    ASSERT_TRUE(WIFEXITED(st)) << "child " << i << " status " << st;
    ASSERT_EQ(WEXITSTATUS(st), 0) << "child " << i;
  }
  done = true;
  writer.join();
}

TEST(OnForkChild, RenewsInTheChildOnly) {
  static std::atomic<int> renewed{0};
  support::on_fork_child([] { ++renewed; });
  const int st = in_child([] { return renewed == 1; });
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(renewed, 0);
}

}  // namespace

namespace {

// A child forked while the parent holds a site lock keeps no part of it:
// once the parent lets go, the next taker gets the lock while the child lives.
TEST(SiteLockAcrossFork, EndsWithTheParentsHold) {
  char tmpl[] = "/tmp/sitelock-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::string busy;
  auto lock = support::site_area::SiteLock::Take({dir}, busy);
  ASSERT_TRUE(lock);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    support::after_fork_in_child();
    (void)!write(ready[1], "x", 1);
    sleep(10);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  lock.reset();
  auto again = support::site_area::SiteLock::Take({dir}, busy);
  EXPECT_TRUE(again) << "held by " << busy;
  again.reset();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  std::filesystem::remove_all(dir);
}


// What stands in a run's way at a folder, said with its path and the way
// out; a folder not made yet is no obstacle while what is above it is one.
TEST(SiteArea, AFolderNoRunCanUseIsSaidWithItsWayOut) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/sitearea-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::create_directories(dir + "/ok/.img.runs");
  fs::create_directories(dir + "/areafile");
  fs::create_directories(dir + "/arealink");
  std::ofstream(dir + "/file") << "x";
  std::ofstream(dir + "/areafile/.img.runs") << "x";
  fs::create_directory_symlink(dir + "/ok", dir + "/arealink/.img.runs");
  fs::create_directory_symlink(dir + "/nothing", dir + "/dangling");
  // a ".." after a link is taken where the link led
  fs::create_directories(dir + "/areafile/sub");
  fs::create_directories(dir + "/ok/sub");
  fs::create_directory_symlink(dir + "/areafile/sub", dir + "/intofile");
  fs::create_directory_symlink(dir + "/ok/sub", dir + "/areafile/intook");
  struct Case {
    std::string folder, said;  // "" : usable
  };
  const std::vector<Case> cases = {
      {"ok", ""},
      {"missing/deeper", ""},
      {"areafile/intook/..", ""},
      {"file", dir + "/file is a file: remove it, or configure another folder, and run again"},
      {"file/sub", dir + "/file is a file, where the folder " + dir + "/file/sub is to be made: remove it"},
      {"dangling", dir + "/dangling is a symbolic link to " + dir + "/nothing, which names nothing: remove the link"},
      {"areafile", dir + "/areafile/.img.runs is a file, not the folder the tool keeps its run records in: remove it "
                         "and run again"},
      {"arealink", dir + "/arealink/.img.runs is a symbolic link to " + dir + "/ok, not the folder the tool keeps "
                         "its run records in: remove the link and run again"},
      {"intofile/..", dir + "/areafile/.img.runs is a file, not the folder the tool keeps its run records in"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> why = support::site_area::Unusable(dir + "/" + c.folder);
    if (c.said.empty()) {
      EXPECT_FALSE(why) << c.folder << ": " << why.value_or("");
      continue;
    }
    ASSERT_TRUE(why) << c.folder;
    EXPECT_NE(why->find(c.said), std::string::npos) << *why;
    try {
      support::site_area::Make(dir + "/" + c.folder);
      ADD_FAILURE() << c.folder << " made";
    } catch (const support::OSError& e) {
      EXPECT_EQ(std::string(e.what()), *why);
    }
  }
  EXPECT_FALSE(fs::exists(dir + "/nothing"));
  fs::remove_all(dir);
}

// An area, and the site lock in it, are made only through links no other
// user can change: another user's link on the way refuses them, and nothing
// is made in the folder it leads to. Another user's link takes root.
TEST(SiteArea, IsMadeOnlyThroughLinksNoOtherUserCanChange) {
  namespace fs = std::filesystem;
  constexpr uid_t kOtherUser = 1000;
  struct Row {
    const char* name;
    bool others;         // the link "to" (to the root-only folder "closed") another user's
    std::string folder;  // the area's folder, under the test's folder
  };
  const std::vector<Row> rows = {{"the host's link at the folder", false, "to"},
                                 {"the host's link, a folder not made yet below it", false, "to/new"},
                                 {"another user's link at the folder", true, "to"},
                                 {"another user's link, a folder not made yet below it", true, "to/new"}};
  char tmpl[] = "/tmp/sitearea-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  for (const Row& row : rows) {
    if (row.others && ::geteuid() != 0) continue;
    for (const bool lock : {false, true}) {
      fs::create_directory(dir + "/closed");
      fs::permissions(dir + "/closed", fs::perms::owner_all);
      fs::create_directory_symlink("closed", dir + "/to");
      if (row.others) {
        ASSERT_EQ(::lchown((dir + "/to").c_str(), kOtherUser, kOtherUser), 0);
      }
      bool made = true;
      try {
        std::string busy;
        if (lock)
          EXPECT_TRUE(support::site_area::SiteLock::Take({dir + "/" + row.folder}, busy)) << row.name;
        else
          support::site_area::Make(dir + "/" + row.folder);
      } catch (const support::OSError&) {
        made = false;
      }
      EXPECT_EQ(made, !row.others) << row.name << (lock ? ", the lock" : ", the area");
      EXPECT_EQ(fs::is_empty(dir + "/closed"), row.others) << row.name << (lock ? ", the lock" : ", the area");
      fs::remove_all(dir + "/closed");
      fs::remove(dir + "/to");
    }
  }
  fs::remove_all(dir);
}

}  // namespace
