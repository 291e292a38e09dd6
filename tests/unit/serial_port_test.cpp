// The serial port on a pseudo-terminal: total read time-out, partial reads,
// modem lines on a port without them, and the cancel token.
#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/serial_port.h"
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
