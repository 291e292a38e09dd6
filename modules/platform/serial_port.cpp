#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/ventry.h"
#include "support/pytext.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
// Slice of a wait between two looks at the cancel token.
constexpr int kPollSliceMs = 20;

speed_t speed_of(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: throw support::ValueError(support::py::fmt("Invalid baud rate: %r", static_cast<int64_t>(baud)));
  }
}

std::shared_ptr<ventry::Channel> channel() {
  static ventry::LogMgr mgr;
  return mgr.ModLog("serial");
}

}  // namespace

LineInterrupted::LineInterrupted() : support::HostError("line interrupted") {}
LineInterrupted::~LineInterrupted() = default;

SerialPort::SerialPort() = default;

SerialPort::SerialPort(const std::string& port, int baudrate, double timeout)
    : port_(port), baudrate_(baudrate), timeout_(timeout) {
  speed_of(baudrate);
  if (!port_.empty()) open();
}

SerialPort::~SerialPort() { close(); }

void SerialPort::open() {
  if (fd_ >= 0) throw support::OSError(0, "Port is already open.");
  int fd = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) support::throw_os_error(errno, port_);
  fd_ = fd;
  try {
    apply_settings();
    set_modem_line(TIOCM_DTR, dtr_);
    set_modem_line(TIOCM_RTS, rts_);
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

void SerialPort::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void SerialPort::apply_settings() {
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) support::throw_os_error(errno, port_);
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  speed_t sp = speed_of(baudrate_);
  cfsetispeed(&tio, sp);
  cfsetospeed(&tio, sp);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) support::throw_os_error(errno, port_);
}

void SerialPort::set_baudrate(int baud) {
  speed_of(baud);
  baudrate_ = baud;
  if (fd_ >= 0) apply_settings();
}

void SerialPort::set_modem_line(int bit, bool on) {
  if (fd_ < 0) return;
  int b = bit;
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &b) != 0) {
    if (errno == ENOTTY || errno == EINVAL) {
      channel()->logDebug(support::py::fmt("%s: no modem lines (errno %d), ignored", port_, static_cast<int64_t>(errno)));
      return;
    }
    support::throw_os_error(errno, port_);
  }
}

void SerialPort::setDTR(bool on) {
  dtr_ = on;
  set_modem_line(TIOCM_DTR, on);
}

void SerialPort::setRTS(bool on) {
  rts_ = on;
  set_modem_line(TIOCM_RTS, on);
}

void SerialPort::check_open() const {
  if (fd_ < 0) throw support::OSError(EBADF, "Attempting to use a port that is not open");
}

void SerialPort::check_cancel() const {
  if (cancel_ && cancel_->cancelled()) throw LineInterrupted();
}

support::Bytes SerialPort::read(size_t n) {
  check_open();
  support::Bytes out;
  if (n == 0) return out;
  out.reserve(n);
  const bool forever = timeout_ < 0;
  const auto deadline = Clock::now() + std::chrono::microseconds(static_cast<int64_t>((forever ? 0 : timeout_) * 1e6));
  while (out.size() < n) {
    check_cancel();
    uint8_t buf[4096];
    ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
    if (r > 0) {
      out.insert(out.end(), buf, buf + r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) support::throw_os_error(errno, port_);
    int wait_ms = kPollSliceMs;
    if (!forever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      wait_ms = static_cast<int>(std::min<int64_t>(left, kPollSliceMs));
    }
    pollfd p{fd_, POLLIN, 0};
    int pr = ::poll(&p, 1, wait_ms);
    if (pr < 0 && errno != EINTR) support::throw_os_error(errno, port_);
    // A pseudo-terminal whose other side is closed reports POLLHUP: wait out the time-out.
    if (pr > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
      struct timespec ts{0, wait_ms * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
  return out;
}

size_t SerialPort::write(std::span<const uint8_t> data) {
  check_open();
  size_t done = 0;
  while (done < data.size()) {
    check_cancel();
    ssize_t w = ::write(fd_, data.data() + done, data.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) support::throw_os_error(errno, port_);
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, kPollSliceMs) < 0 && errno != EINTR) support::throw_os_error(errno, port_);
  }
  return done;
}

void SerialPort::flush() {
  check_open();
  while (out_waiting() > 0) {
    check_cancel();
    struct timespec ts{0, 1000000L};
    nanosleep(&ts, nullptr);
  }
  if (tcdrain(fd_) != 0 && errno != ENOTTY && errno != EINVAL) support::throw_os_error(errno, port_);
}

void SerialPort::flushInput() {
  check_open();
  if (tcflush(fd_, TCIFLUSH) != 0) support::throw_os_error(errno, port_);
}

void SerialPort::flushOutput() {
  check_open();
  if (tcflush(fd_, TCOFLUSH) != 0) support::throw_os_error(errno, port_);
}

size_t SerialPort::in_waiting() const {
  check_open();
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0) support::throw_os_error(errno, port_);
  return static_cast<size_t>(n);
}

size_t SerialPort::out_waiting() const {
  check_open();
  int n = 0;
  if (ioctl(fd_, TIOCOUTQ, &n) != 0) {
    if (errno == ENOTTY || errno == EINVAL) return 0;
    support::throw_os_error(errno, port_);
  }
  return static_cast<size_t>(n);
}

}  // namespace platform
