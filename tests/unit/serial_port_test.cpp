// The serial port on a pseudo-terminal: total read time-out, partial reads,
// modem lines on a port without them, and the cancel token.
#include <asm/termbits.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/serial_port.h"
#include "platform/ventry.h"
#include "support/errors.h"

namespace {

struct Pty {
  int master = -1, slave = -1;
  char name[128] = {};
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    EXPECT_EQ(ptsname_r(master, name, sizeof name), 0);
    slave = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  void send(const std::string& s) { ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  std::string take(size_t n) {
    std::string out(n, '\0');
    ssize_t r = ::read(master, out.data(), n);
    out.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return out;
  }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(SerialPort, ReadReturnsWhatArrivedWithinTheTimeout) {
  Pty pty;
  platform::SerialPort port(pty.name, 115200, 0.3);
  pty.send("abc");
  auto t = std::chrono::steady_clock::now();
  auto got = port.read(6);
  EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
  EXPECT_GE(seconds_since(t), 0.28);
  EXPECT_LT(seconds_since(t), 1.0);
  EXPECT_TRUE(port.read(0).empty());
  pty.send("xy");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(port.in_waiting(), 2u);
  port.flushInput();
  EXPECT_EQ(port.in_waiting(), 0u);
}

TEST(SerialPort, ReadNextWaitsFirstYetTakesWhatIsThere) {
  Pty pty;
  platform::SerialPort port(pty.name, 115200, 0.0);
  pty.send("ab");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // No time to wait: what has arrived is still read.
  auto got = port.read_next(2);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ab");
  EXPECT_TRUE(port.read_next(1).empty());
  // A reply in two pieces, 5 ms apart, is read whole.
  port.set_timeout(2.0);
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.send("cd");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pty.send("ef");
  });
  got = port.read_next(4);
  peer.join();
  EXPECT_EQ(std::string(got.begin(), got.end()), "cdef");
  port.set_timeout(0.2);
  const auto t = std::chrono::steady_clock::now();
  EXPECT_TRUE(port.read_next(1).empty());
  EXPECT_GE(seconds_since(t), 0.18);
}

TEST(SerialPort, WriteFlushAndModemLinesOnAPseudoTerminal) {
  Pty pty;
  platform::SerialPort port(pty.name, 921600, 0.1);
  port.setDTR(false);  // no modem lines here: ignored
  port.setRTS(true);
  EXPECT_FALSE(port.dtr());
  uint8_t data[] = {1, 2, 3, 4};
  EXPECT_EQ(port.write(data), 4u);
  port.flush();
  EXPECT_EQ(port.out_waiting(), 0u);
  EXPECT_EQ(pty.take(4), std::string("\x01\x02\x03\x04"));
  EXPECT_THROW(port.set_baudrate(0), support::ValueError);
}

// Any rate reaches the line, not only the B-constants; the master of a
// pseudo-terminal sees the slave's settings.
TEST(SerialPort, AnyBaudRateReachesTheLine) {
  Pty pty;
  platform::SerialPort port(pty.name, 115200, 0.1);
  for (int baud : {12345, 921600, 3000000, 9600}) {
    port.set_baudrate(baud);
    struct termios2 tio {};
    ASSERT_EQ(ioctl(pty.master, TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, static_cast<speed_t>(baud));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
  }
}

TEST(SerialPort, CancelTokenEndsAWait) {
  Pty pty;
  platform::SerialPort port(pty.name, 115200, -1);
  auto token = std::make_shared<platform::CancelToken>();
  port.set_cancel_token(token);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token->cancel();
  });
  EXPECT_THROW(port.read(1), platform::LineInterrupted);
  t.join();
}

// This thread's waits that slept (voluntary context switches).
long sleeps_of_this_thread() {
  struct rusage ru {};
  EXPECT_EQ(getrusage(RUSAGE_THREAD, &ru), 0);
  return ru.ru_nvcsw;
}

// A wait for an answer sleeps until the answer comes: it does not wake every
// few milliseconds to look at the cancel token (the token's own bell ends
// it, above), whatever is waited for.
TEST(SerialPort, AWaitForAnAnswerWakesForTheAnswer) {
  Pty pty;
  platform::SerialPort port(pty.name, 115200, 10.0);
  port.set_cancel_token(std::make_shared<platform::CancelToken>());
  for (const bool wait_first : {true, false}) {
    std::thread peer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      pty.send("ab");
    });
    const long before = sleeps_of_this_thread();
    const auto got = wait_first ? port.read_next(2) : port.read(2);
    const long slept = sleeps_of_this_thread() - before;
    peer.join();
    EXPECT_EQ(std::string(got.begin(), got.end()), "ab");
    EXPECT_LT(slept, 10) << "wait_first " << wait_first;
  }
}

// The tty's exclusive mode as the kernel keeps it.
int exclusive(int fd) {
  int on = -1;
  EXPECT_EQ(ioctl(fd, TIOCGEXCL, &on), 0);
  return on;
}

// Another process's try at the port's lock: 0 when it got it.
int lock_from_another_process(const std::string& path) {
  const std::string cmd = "/usr/bin/python3 -c 'import fcntl, os, sys; fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY"
                          " | os.O_NONBLOCK); fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)' " + path + " 2>/dev/null";
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// One owner per port: a second opener in this process or another is refused
// with EBUSY and the port's name, and the owner keeps its hold; after the
// close the port opens again.
TEST(SerialPort, OneOwnerPerPort) {
  Pty pty;
  auto owner = std::make_unique<platform::SerialPort>(pty.name, 115200, 0.1);
  // A pseudo-terminal gets no exclusive mode (it would outlive a killed
  // holder): the lock keeps the others out.
  EXPECT_EQ(exclusive(pty.slave), 0);
  platform::SerialPort second;
  second.set_port(pty.name);
  try {
    second.open();
    FAIL() << "a held port opened twice";
  } catch (const platform::SerialException& e) {
    EXPECT_EQ(e.error_number, EBUSY);
    EXPECT_NE(std::string(e.what()).find(pty.name), std::string::npos) << e.what();
  }
  EXPECT_FALSE(second.is_open());
  EXPECT_NE(lock_from_another_process(pty.name), 0);  // the refused opener left the owner's lock alone
  uint8_t data[] = {7};
  EXPECT_EQ(owner->write(data), 1u);
  EXPECT_EQ(pty.take(1), std::string("\x07"));

  owner.reset();
  EXPECT_EQ(exclusive(pty.slave), 0);
  // a line's new port takes over the one an earlier command of the line
  // left open; another line's is refused
  platform::SerialPort earlier, later, other;
  for (auto* p : {&earlier, &later, &other}) p->set_port(pty.name);
  earlier.set_owner(3);
  later.set_owner(3);
  other.set_owner(4);
  earlier.open();
  later.open();
  EXPECT_FALSE(earlier.is_open());
  EXPECT_TRUE(later.is_open());
  EXPECT_THROW(other.open(), platform::SerialException);
  EXPECT_NE(lock_from_another_process(pty.name), 0);
  later.close();
  earlier.close();
  EXPECT_EQ(lock_from_another_process(pty.name), 0);
  second.open();
  EXPECT_TRUE(second.is_open());
  second.close();
  EXPECT_EQ(exclusive(pty.slave), 0);
}

// A log configuration naming a line's port, by its device, a descriptor of
// it or a link to it, is refused: no log line reaches the board.
TEST(SerialPort, TheLogFileIsNoPortALineHolds) {
  Pty pty;
  platform::SerialPort line(pty.name, 115200, 0.1);
  char tmpl[] = "/tmp/log-port-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, link = dir + "/port.log", cfg = dir + "/log.cfg";
  ASSERT_EQ(::symlink(pty.name, link.c_str()), 0);
  const std::string fd = std::to_string(pty.slave);
  for (const std::string& named : {std::string(pty.name), "/dev/fd/" + fd, "/proc/self/fd/" + fd, link}) {
    std::ofstream(cfg) << "file=" << named << "\n";
    try {
      ventry::LogMgr::loadconfig(cfg);
      ADD_FAILURE() << named << " taken as the log file";
    } catch (const support::OSError& e) {
      EXPECT_EQ(e.error_number, EBUSY) << named;
    }
  }
  ventry::LogMgr().ModLog("logport")->logCritical("into the board");
  ASSERT_EQ(::fcntl(pty.master, F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(pty.take(64), "");
  ::unlink(cfg.c_str());
  ::unlink(link.c_str());
  ::rmdir(dir.c_str());
}

// The other order: a log file opened first, then a line's port on the same
// device, by whatever name. The port's open is refused. Each row in a child
// of its own, since a log file stays for the process's life.
TEST(SerialPort, APortALogFileWritesIntoIsNoLinesPort) {
  Pty pty;
  char tmpl[] = "/tmp/log-first-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, link = dir + "/port.log", cfg = dir + "/log.cfg";
  ASSERT_EQ(::symlink(pty.name, link.c_str()), 0);
  const std::string fd = "/dev/fd/" + std::to_string(pty.slave);
  const struct {
    std::string log, port;
  } rows[] = {{pty.name, pty.name}, {link, pty.name}, {fd, link}};
  for (const auto& row : rows) {
    std::ofstream(cfg) << "file=" << row.log << "\n";
    const pid_t child = fork();
    if (child == 0) {
      int code = 3;
      try {
        ventry::LogMgr::loadconfig(cfg);
        platform::SerialPort line(row.port, 115200, 0.1);
        code = 1;
      } catch (const support::OSError& e) {
        code = e.error_number == EBUSY ? 0 : 2;
      } catch (...) {
      }
      _exit(code);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << row.log << " then " << row.port << ": " << st;
  }
  ::unlink(cfg.c_str());
  ::unlink(link.c_str());
  ::rmdir(dir.c_str());
}

// A child shares the parent's descriptors from its fork to its exec (or
// for good when it never execs), but not the port's lock: a reopen of a port
// the parent closed meanwhile is not refused for it, however long it lasts.
TEST(SerialPort, AChildHoldingTheDescriptorKeepsNoneOfTheLock) {
  Pty pty;
  platform::SerialPort first, again;
  for (auto* p : {&first, &again}) p->set_port(pty.name), p->set_owner(1);
  first.open();
  const pid_t child = fork();
  if (child == 0) {
    usleep(5'000'000);
    _exit(0);
  }
  first.close();
  EXPECT_NO_THROW(again.open());
  EXPECT_TRUE(again.is_open());
  int st = 0;
  kill(child, SIGKILL);
  waitpid(child, &st, 0);
}

// A reopen takes the path the name led to at the first open, and only the
// device found there then: a link moved meanwhile is not followed, another
// device's node at that path is refused with ENODEV and the port left closed.
TEST(SerialPort, AReopenReachesTheFirstDeviceOnly) {
  Pty a, b;
  const std::string link = ::testing::TempDir() + "serial_port_moved_link";
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(a.name, link.c_str()), 0);
  platform::SerialPort port;
  port.set_port(link);
  port.open();
  port.close();
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink(b.name, link.c_str()), 0);
  port.open();  // the path the link led to: still A
  uint8_t data[] = {9};
  port.write(data);
  EXPECT_EQ(a.take(1), std::string("\x09"));
  port.close();
  port.set_port(b.name);  // another name: looked up afresh
  port.open();
  port.write(data);
  EXPECT_EQ(b.take(1), std::string("\x09"));
  port.close();

  // The path the first open reached, come to be another device's node (a
  // pseudo-terminal's slave opens through devpts only: two devices that are
  // no terminals stand for the boards; the first open fails on its settings
  // after the lookup).
  const std::string node = ::testing::TempDir() + "serial_port_moved_node";
  struct stat sa {}, sb {};
  ASSERT_EQ(::stat("/dev/null", &sa), 0);
  ASSERT_EQ(::stat("/dev/full", &sb), 0);
  ::unlink(node.c_str());
  if (::mknod(node.c_str(), S_IFCHR | 0600, sa.st_rdev) != 0) GTEST_SKIP() << "no device nodes here: " << errno;
  platform::SerialPort first;
  first.set_port(node);
  EXPECT_THROW(first.open(), platform::SerialException);
  ASSERT_EQ(::unlink(node.c_str()), 0);
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, sb.st_rdev), 0);
  platform::SerialPort carried;
  carried.take_over(first);  // a new object of the command carries the device reached first
  try {
    carried.open();
    FAIL() << "a reopen reached another device";
  } catch (const platform::SerialException& e) {
    EXPECT_EQ(e.error_number, ENODEV) << e.what();
    EXPECT_NE(std::string(e.what()).find(node), std::string::npos) << e.what();
  }
  EXPECT_FALSE(carried.is_open());
  ::unlink(node.c_str());
  ::unlink(link.c_str());
}

// Without root's pass through TIOCEXCL (a station's user): a line's new port
// still takes over its own earlier one, and another line is refused with the
// port's text. Run in a child without privilege when the test runs as root.
int take_over_own_port() {
  Pty pty;
  platform::SerialPort earlier, later, other;
  for (auto* p : {&earlier, &later, &other}) p->set_port(pty.name);
  earlier.set_owner(3), later.set_owner(3), other.set_owner(4);
  try {
    earlier.open();
    later.open();
  } catch (const std::exception&) {
    return 2;
  }
  if (earlier.is_open() || !later.is_open()) return 3;
  try {
    other.open();
    return 4;
  } catch (const platform::SerialException& e) {
    if (e.error_number != EBUSY || std::string(e.what()).find("held by another line") == std::string::npos) return 5;
  }
  return 0;
}

TEST(SerialPort, ALineTakesOverItsOwnPortWithoutPrivilege) {
  if (geteuid() != 0) {
    EXPECT_EQ(take_over_own_port(), 0);
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    _exit(take_over_own_port());
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A drain takes what the peer is still sending, not only what has arrived,
// and ends once the line is quiet or at its limit on a line that never is.
TEST(SerialPort, DrainUntilQuiet) {
  Pty pty;
  platform::SerialPort port(pty.name, 115200, 0.1);
  std::thread bursts([&] {
    for (int i = 0; i < 3; ++i) {
      pty.send(std::string(1000, 'x'));
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(port.drainInput(0.2, 5.0), 3000u);
  EXPECT_GE(seconds_since(t), 0.3);
  EXPECT_LT(seconds_since(t), 1.5);
  bursts.join();

  std::atomic<bool> stop{false};
  std::thread noise([&] {
    while (!stop) {
      pty.send(std::string(16, 'n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  t = std::chrono::steady_clock::now();
  EXPECT_GT(port.drainInput(0.2, 0.5), 0u);
  EXPECT_GE(seconds_since(t), 0.5);
  EXPECT_LT(seconds_since(t), 1.5);
  stop = true;
  noise.join();
  port.drainInput(0.05, 1.0);
  uint8_t data[] = {1};
  port.write(data);
  EXPECT_EQ(pty.take(1), std::string("\x01"));
}

TEST(SerialPort, ClosedOrMissingPortRaisesOsError) {
  platform::SerialPort port;
  EXPECT_THROW(port.read(1), support::OSError);
  port.set_port("/dev/does-not-exist");
  try {
    port.open();
    FAIL();
  } catch (const platform::SerialException& e) {
    EXPECT_EQ(e.error_number, ENOENT);
    EXPECT_NE(std::string(e.what()).find("/dev/does-not-exist"), std::string::npos);
  }
}

}  // namespace
