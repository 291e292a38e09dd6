// The serial port on a pseudo-terminal: total read time-out, partial reads,
// modem lines on a port without them, and the cancel token.
#include <fcntl.h>
#include <pty.h>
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
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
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
  port.set_baudrate(115200);
  EXPECT_THROW(port.set_baudrate(12345), support::ValueError);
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
  } catch (const support::OSError& e) {
    EXPECT_EQ(e.error_number, ENOENT);
  }
}

}  // namespace
