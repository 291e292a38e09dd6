#include "sim/link.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <asm/termbits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/errors.h"

namespace sim {

namespace {
using Clock = std::chrono::steady_clock;

// How long `n` bytes take at `baud` (8N1: 10 bits a byte); 0 unpaced.
std::chrono::nanoseconds bytes_time(size_t n, int baud) {
  return std::chrono::nanoseconds(baud > 0 ? static_cast<int64_t>(n) * 10'000'000'000 / baud : 0);
}

// Queues `n` more bytes on a line that is free from `free_at`, starting no
// earlier than `from`: consecutive transfers follow each other, as on a UART.
void queue(Clock::time_point& free_at, Clock::time_point from, size_t n, int baud) {
  if (baud <= 0 || n == 0) return;
  free_at = std::max(free_at, from) + bytes_time(n, baud);
}

// A sleeper wakes some tens of microseconds after its time, more on a busy
// machine: the pacing sleep ends this much early and the rest is spun, so
// that an answer leaves when its bytes have passed the line, not later.
constexpr auto kSpunTail = std::chrono::microseconds(100);

void sleep_exactly_until(Clock::time_point t) {
  if (t - Clock::now() > kSpunTail) std::this_thread::sleep_until(t - kSpunTail);
  while (Clock::now() < t) {
  }
}

// Whole milliseconds until `t`, 0 when it has passed.
int ms_until(Clock::time_point t) {
  const auto left = t - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}
}  // namespace

Link::Link() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) support::throw_os_error(errno, "/dev/ptmx");
  char* name = ptsname(master_);
  if (!name) support::throw_os_error(errno, "ptsname");
  slave_path_ = name;
  slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) support::throw_os_error(errno, slave_path_);
  struct termios2 tio {};
  ioctl(slave_, TCGETS2, &tio);
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB);
  tio.c_cflag |= CS8;
  ioctl(slave_, TCSETS2, &tio);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  seen_ = Clock::now();
  // The pacing sleeps end on time, not up to the default 50 us late.
  prctl(PR_SET_TIMERSLACK, 1UL);
}

Link::~Link() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

int Link::host_baud() const {
  struct termios2 tio {};
  if (ioctl(master_, TCGETS2, &tio) != 0) return 0;
  return static_cast<int>(tio.c_ospeed);
}

void Link::check_host_baud() {
  const int b = host_baud();
  if (b == last_host_baud_) return;
  last_host_baud_ = b;
  if (on_host_baud_) on_host_baud_(b);
}

support::Bytes Link::read(size_t n, int first_ms, int gap_ms) {
  support::Bytes out;
  interrupted_ = false;
  while (out.size() < n) {
    // A wait counts from when the bytes read so far have passed the line.
    int wait = out.empty() ? first_ms : gap_ms;
    if (wait >= 0) wait += ms_until(rx_free_);
    std::vector<pollfd> fds{{master_, POLLIN, 0}};
    for (const Watch& w : watches_) fds.push_back({w.fd, POLLIN, 0});
    // A first look without waiting: bytes already there were sent with the
    // ones before them and follow them on the line; bytes that come while
    // waiting count from when they are seen.
    int r = ::poll(fds.data(), fds.size(), 0);
    if (r == 0 && (r = ::poll(fds.data(), fds.size(), wait)) > 0) seen_ = Clock::now();
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    bool reset = false;
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) reset = watches_[i - 1].ready() || reset;
    if (reset) {
      interrupted_ = true;
      break;
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    check_host_baud();
    uint8_t buf[4096];
    ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
    if (got > 0) {
      // Bytes are taken as they come and only timed here: the answer waits
      // for them (write), so the chip's own work overlaps their passage.
      queue(rx_free_, seen_, static_cast<size_t>(got), baud_);
      if (enforce_ && baud_ > 0 && host_baud() != baud_) continue;  // garbled at the wrong rate
      out.insert(out.end(), buf, buf + got);
    } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
      // No reader on the slave side right now: wait and look again.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return out;
}

void Link::wait_received() { std::this_thread::sleep_until(rx_free_); }

void Link::pace_out(size_t n) {
  queue(tx_free_, std::max(rx_free_, Clock::now()), n, baud_);
  sleep_exactly_until(tx_free_);
  // What the host sends from now on follows this answer.
  seen_ = Clock::now();
}

std::chrono::nanoseconds Link::line_time(size_t n) const { return bytes_time(n, baud_); }

void Link::write(std::span<const uint8_t> data) {
  pace_out(data.size());
  last_write_size_ = data.size();
  last_write_due_ = tx_free_;
  last_write_at_ = seen_;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(master_, data.data() + done, data.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) support::throw_os_error(errno, "pty write");
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, 20);
  }
}

void Link::offer(std::span<const uint8_t> data) {
  pace_out(data.size());
  (void)!::write(master_, data.data(), data.size());
}

void Link::wait_taken(int limit_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  int waiting = 0;
  while (ioctl(slave_, FIONREAD, &waiting) == 0 && waiting > 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void Link::drain(int quiet_ms) {
  while (!read(4096, quiet_ms, quiet_ms).empty()) {
  }
}

}  // namespace sim
