#include "platform/serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/major.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ventry.h"
#include "support/files.h"
#include "support/call_facts.h"
#include "support/process.h"
#include "support/process_lock.h"
#include "support/sleep.h"
#include "support/pytext.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds until `deadline`, rounded up (a wait cut short would end
// before it), 0 once it has passed.
int ms_until(Clock::time_point deadline) {
  const auto rest = std::max(deadline - Clock::now(), Clock::duration::zero());
  return static_cast<int>(
      std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(rest).count(), std::numeric_limits<int>::max()));
}

void check_baud(int baud) {
  if (baud <= 0) throw support::ValueError(support::py::fmt("Invalid baud rate: %r", static_cast<int64_t>(baud)));
}

// Pseudo-terminals have no modem lines. When FLASH_PIN_CHANNEL_DIR names a
// folder, a line state is sent as a datagram "dtr 1" to the socket named
// after the device there ("/dev/pts/7" -> "_dev_pts_7"), where the board
// simulator listens. The device is the one the open descriptor reaches,
// whatever name (a link, say) the port was opened by. Production ports never
// get here.
bool send_pin_state(int port_fd, int bit, bool on) {
  const char* dir = std::getenv("FLASH_PIN_CHANNEL_DIR");
  if (!dir || !*dir) return false;
  char device[PATH_MAX];
  if (::ttyname_r(port_fd, device, sizeof device) != 0) return false;
  std::string name = device;
  for (char& ch : name)
    if (ch == '/') ch = '_';
  const std::string path = std::string(dir) + "/" + name;
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string msg = std::string(bit == TIOCM_DTR ? "dtr " : "rts ") + (on ? "1" : "0");
  const bool sent = ::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
                    static_cast<ssize_t>(msg.size());
  ::close(fd);
  return sent;
}

// The ports this process holds open or is opening, each from before its
// descriptor is opened until after it is closed. A line's new port takes
// over the one an earlier command of the same line left open; a forked child
// drops them all: they are the parent's lines' (its own lines open theirs
// again).
struct OpenPorts {
  struct Entry {
    SerialPort* port;
    dev_t dev;
  };
  using Entries = std::vector<Entry>;
  support::ProcessMutex mutex;  // one opener or closer at a time
  support::Published<Entries> entries{std::make_shared<const Entries>()};

  OpenPorts() {
    support::on_fork_child([this] {
      for (const Entry& e : *entries.get()) e.port->close_after_fork(e.dev);
      entries.set(std::make_shared<const Entries>());
    });
  }
  // Under `mutex`.
  std::vector<SerialPort*> holders_of(dev_t dev) const {
    std::vector<SerialPort*> out;
    for (const Entry& e : *entries.get())
      if (e.dev == dev) out.push_back(e.port);
    return out;
  }
  void add(SerialPort* p, dev_t dev) {
    auto next = std::make_shared<Entries>(*entries.get());
    next->push_back({p, dev});
    entries.set(std::move(next));
  }
  void remove(SerialPort* p) {
    auto next = std::make_shared<Entries>(*entries.get());
    std::erase_if(*next, [p](const Entry& e) { return e.port == p; });
    entries.set(std::move(next));
  }
};
OpenPorts& open_ports() {
  static OpenPorts* ports = new OpenPorts();  // used by ports closed at the process's end
  return *ports;
}

std::shared_ptr<ventry::Channel> channel() {
  static ventry::LogMgr mgr;
  return mgr.ModLog("serial");
}

}  // namespace

SerialException::~SerialException() = default;

LineInterrupted::LineInterrupted() : support::HostError("line interrupted") {}
LineInterrupted::~LineInterrupted() = default;

SerialPort::SerialPort() = default;

SerialPort::SerialPort(const std::string& port, int baudrate, double timeout)
    : port_(port), baudrate_(baudrate), timeout_(timeout) {
  check_baud(baudrate);
  if (!port_.empty()) open();
}

SerialPort::~SerialPort() { close(); }

namespace {
// The character device a stat names; 0 for anything else.
dev_t char_device(int stat_result, const struct stat& st) {
  return stat_result == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
}

// The whole device, write-locked for this process. A record lock belongs to
// the process, not to the descriptor: a child forked by any thread does not
// share it, and it goes with the descriptor's close, whoever else still
// holds a copy of that descriptor until its exec.
struct flock whole_device(short type) {
  struct flock lk {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  return lk;
}

// The process holding the lock of `fd`'s device (0: none found).
pid_t lock_holder(int fd) {
  struct flock lk = whole_device(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &lk) != 0 || lk.l_type == F_UNLCK) return 0;
  return lk.l_pid;
}
}  // namespace

std::vector<dev_t> ports_in_use(const std::string& own) {
  std::vector<dev_t> out;
  for (const auto& e : *open_ports().entries.get())
    if (e.dev != 0) out.push_back(e.dev);
  struct stat st {};
  if (own.find('\0') == std::string::npos)
    if (const dev_t dev = char_device(::stat(own.c_str(), &st), st)) out.push_back(dev);
  return out;
}

void beside_open_ports(const std::function<void(std::span<const dev_t>)>& admit) {
  std::lock_guard lock(open_ports().mutex);
  admit(ports_in_use({}));
}

// `holder` names who holds the port, when known.
[[noreturn]] void SerialPort::refuse_held(const std::string& holder) const {
  last_error_ = EBUSY;
  std::string text = support::py::fmt("could not open port %s: held by another line or process", port_);
  if (!holder.empty()) text += " (" + holder + ")";
  throw SerialException(EBUSY, text);
}

std::optional<SerialPort::Device> SerialPort::reached_device() const {
  if (!reached_) return std::nullopt;
  return Device{reached_->rdev, reached_->dev, reached_->ino};
}

bool SerialPort::Reached::is(const struct stat& st) const {
  return st.st_rdev == rdev && st.st_dev == dev && st.st_ino == ino;
}

// The device `at` reaches (0: no character device). A reopen reaches the
// device the first open reached, or nothing: the name may name another
// board by now. The first open keeps the path the name led to.
dev_t SerialPort::check_reached(int at) {
  struct stat st {};
  if (::fstat(at, &st) != 0) fail(errno);
  if (reached_) {
    if (reached_->is(st)) return char_device(0, st);
    last_error_ = ENODEV;
    throw SerialException(ENODEV, support::py::fmt("could not open port %s: not the device %s opened first", port_,
                                                   reached_->path));
  }
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(at);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  reached_ = Reached{n > 0 ? std::string(path, static_cast<size_t>(n)) : port_, st.st_rdev, st.st_dev, st.st_ino};
  return char_device(0, st);
}

// One owner per port. In this process the open ports decide: a port an
// earlier command of the same line still holds is taken over, any other
// holder refuses the open before the device is touched, and so does a log
// file of this process that is the device. Against other
// processes a record lock keeps out openers that lock, and on a device
// TIOCEXCL the others (root excepted); the kernel drops both with the
// holder's last descriptor. A pseudo-terminal keeps TIOCEXCL past a killed
// holder, so there the lock alone keeps others out. The name is looked up
// once, by a path descriptor that opens nothing: the device is judged and
// then opened through that descriptor, and later opens of this object
// take the path the first one led to.
void SerialPort::open() {
  if (fd_ >= 0) throw SerialException(0, "Port is already open.");
  support::refuse_nul(port_);
  const std::string name = reached_ ? reached_->path : port_;
  auto& open = open_ports();
  {
    std::lock_guard lock(open.mutex);
    // A forked child's descriptors may be older than what its memory says of
    // them: no fork while the port's descriptors and its entry change.
    support::ForkWaitsFor changing;
    const int at = ::open(name.c_str(), O_PATH | O_CLOEXEC);
    if (at < 0) fail(errno);
    try {
      dev_ = check_reached(at);
      // a log file admitted before the port writes into it: no line's port
      if (dev_ != 0 && ventry::LogMgr::writes_into(dev_)) refuse_held("the log file of this process");
      if (dev_ != 0) {
        for (SerialPort* p : open.holders_of(dev_)) {
          if (owner_ < 0 || p->owner_ != owner_)
            refuse_held(p->owner_ < 0 ? std::string("a port of this process")
                                      : support::py::fmt("line %d of this process", p->owner_));
          channel()->logDebug(support::py::fmt("%s: taken over from an earlier command of the line", port_));
          p->drop_locked();
        }
      }
      open.add(this, dev_);  // before the descriptor exists: a child forked from here on drops it
    } catch (...) {
      ::close(at);  // a path descriptor: closing it drops no lock of this process
      throw;
    }
    constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const std::string through = "/proc/self/fd/" + std::to_string(at);
    int fd = ::open(through.c_str(), kFlags);
    int e = errno;
    ::close(at);
    if (fd < 0 && e == ENOENT) {
      // no /proc: the name opened again, and judged again
      fd = ::open(name.c_str(), kFlags);
      e = errno;
      struct stat st {};
      if (fd >= 0 && (::fstat(fd, &st) != 0 || !reached_->is(st))) {
        ::close(fd);
        fd = -1;
        e = ENODEV;
      }
    }
    if (fd < 0) {
      unregister();
      if (e == EBUSY) refuse_held("");
      fail(e);
    }
    fd_ = fd;
    struct flock lk = whole_device(F_WRLCK);
    while (::fcntl(fd, F_SETLK, &lk) != 0) {
      const int le = errno;
      if (le == EINTR) continue;
      const pid_t holder = le == EAGAIN || le == EACCES ? lock_holder(fd) : 0;
      ::close(fd_.exchange(-1));
      unregister();
      if (le == EAGAIN || le == EACCES) refuse_held(holder > 0 ? support::describe_process(holder) : std::string());
      fail(le);
    }
  }
  try {
    // a pseudo-terminal's slave lives on while its other end is open, and so
    // does its exclusive mode, past a holder that was killed
    if (!support::pseudo_terminal(dev_) && ioctl(fd_, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) fail(errno);
    apply_settings();
    set_modem_line(TIOCM_DTR, dtr_);
    set_modem_line(TIOCM_RTS, rts_);
  } catch (...) {
    close();
    throw;
  }
}

void SerialPort::take_over(SerialPort& from) {
  if (&from == this) return;
  if (fd_ >= 0) throw SerialException(0, "Port is already open.");
  {
    std::lock_guard lock(open_ports().mutex);
    reached_ = from.reached_;
    if (from.fd_ >= 0) {
      dev_ = from.dev_;
      open_ports().add(this, dev_);  // first: a child forked meanwhile drops the descriptor either way
      fd_ = from.fd_.exchange(-1);
    }
    open_ports().remove(&from);
  }
  if (fd_ < 0) return;
  try {
    apply_settings();
    set_modem_line(TIOCM_DTR, dtr_);
    set_modem_line(TIOCM_RTS, rts_);
  } catch (...) {
    close();
    throw;
  }
}

// The exclusive mode belongs to the tty, not to this descriptor: it is given
// back before the close, which drops the lock. Under the open ports' lock.
void SerialPort::drop_locked() {
  support::ForkWaitsFor changing;  // the descriptor and its entry go together for a child
  const int fd = fd_.exchange(-1);
  if (fd >= 0) {
    ioctl(fd, TIOCNXCL);
    ::close(fd);
  }
  open_ports().remove(this);
}

void SerialPort::close() {
  if (fd_ < 0) return;
  std::lock_guard lock(open_ports().mutex);
  drop_locked();
}

// An open that failed before its descriptor was kept. Under the open ports' lock.
void SerialPort::unregister() { open_ports().remove(this); }

// The parent's descriptor is closed here (its exclusive mode stays: the
// parent holds the port). One the parent's open had not kept yet is made a
// descriptor of /dev/null, so that its number stays taken for whoever else
// of the child may hold it.
void SerialPort::close_after_fork(dev_t dev) {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (dev == 0) return;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  // one the parent's open had not kept yet (its thread is gone)
  const auto of_dev = [dev](const struct stat& st) { return char_device(0, st) == dev; };
  for (int held : support::descriptors_where(of_dev)) ::dup3(null, held, O_CLOEXEC);
  ::close(null);
}

// termios2 with BOTHER: any rate the driver accepts, not only the B-constants.
void SerialPort::apply_settings() {
  struct termios2 tio {};
  if (ioctl(fd_, TCGETS2, &tio) != 0) fail(errno);
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE | CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= CS8 | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(baudrate_);
  tio.c_ospeed = static_cast<speed_t>(baudrate_);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (ioctl(fd_, TCSETS2, &tio) != 0) fail(errno);
}

void SerialPort::fail(int error_number) const {
  last_error_ = error_number;
  throw SerialException(error_number, std::strerror(error_number), port_);
}

void SerialPort::set_baudrate(int baud) {
  check_baud(baud);
  baudrate_ = baud;
  if (fd_ >= 0) apply_settings();
}

void SerialPort::set_modem_line(int bit, bool on) {
  if (fd_ < 0) return;
  int b = bit;
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &b) != 0) {
    if (errno == ENOTTY || errno == EINVAL) {
      if (send_pin_state(fd_, bit, on)) return;
      channel()->logDebug(support::py::fmt("%s: no modem lines (errno %d), ignored", port_, static_cast<int64_t>(errno)));
      return;
    }
    fail(errno);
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
  if (fd_ < 0) throw SerialException(EBADF, "Attempting to use a port that is not open");
}

void SerialPort::check_cancel() const {
  // The host's end stops every line at its next exchange, the operator's Ctrl-C the main thread's line.
  if ((cancel_ && cancel_->cancelled()) || support::call_must_stop()) throw LineInterrupted();
}

// Waits up to `wait_ms` (negative: without end) for `events` on the port
// (`on_port` false: not on the port), or for what ends the line's wait: its
// cancel token, the host's end, a signal to the host's main thread. Those
// wake the wait at once, so it never wakes to look. The port's events seen
// (0 when another descriptor or a signal ended the wait, or the time passed).
short SerialPort::wait_for(short events, int wait_ms, bool on_port) {
  pollfd p[4];
  nfds_t n = 0;
  p[n++] = {on_port ? fd_.load() : -1, events, 0};
  const std::shared_ptr<CancelToken> token = cancel_;
  if (token) p[n++] = {token->bell(), POLLIN, 0};
  int bells[2];
  for (int i = 0, k = support::call_stop_bells(bells); i < k; ++i) p[n++] = {bells[i], POLLIN, 0};
  check_cancel();  // after the bells are taken: a cancel from here on rings them
  const int pr = ::poll(p, n, wait_ms);
  if (pr < 0 && errno != EINTR) fail(errno);
  bool woken = pr < 0;
  for (nfds_t i = 1; i < n; ++i) woken = woken || p[i].revents != 0;
  if (woken) {
    if (token && !token->cancelled()) token->quiet();  // a ring for nothing: the next look sees a cancel after it
    support::call_stop_heard();
  }
  return pr > 0 ? p[0].revents : 0;
}

support::Bytes SerialPort::read(size_t n) { return read_within(n, false); }

support::Bytes SerialPort::read_next(size_t n) { return read_within(n, true); }

// Reads until n bytes are in or the time-out has passed; with `wait_first`
// it waits for input before its first read. A wait that saw nothing is
// followed by another wait, not by a read, until the time-out has passed.
support::Bytes SerialPort::read_within(size_t n, bool wait_first) {
  check_open();
  support::Bytes out;
  if (n == 0) return out;
  out.reserve(n);
  const bool forever = timeout_ < 0;
  const auto deadline = Clock::now() + std::chrono::microseconds(static_cast<int64_t>((forever ? 0 : timeout_) * 1e6));
  bool look = !wait_first;
  // A pseudo-terminal whose other side is closed reports POLLHUP: the
  // time-out is waited out without the port, then looked at once more.
  bool hung_up = false;
  while (out.size() < n) {
    check_cancel();
    if (look) {
      uint8_t buf[4096];
      ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (r > 0) {
        out.insert(out.end(), buf, buf + r);
        continue;
      }
      if (r < 0 && errno == EIO) last_error_ = EIO;  // a hung-up device reads as empty
      if (r < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) fail(errno);
    }
    const bool over = !forever && Clock::now() >= deadline;
    if (over && look) break;
    const short ev = wait_for(POLLIN, forever ? -1 : ms_until(deadline), !hung_up);
    hung_up = hung_up || ((ev & POLLHUP) && !(ev & POLLIN));
    // One last look once the time is up.
    look = ev != 0 || over || (!forever && Clock::now() >= deadline);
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
    if (w < 0 && errno != EAGAIN && errno != EINTR) fail(errno);
    wait_for(POLLOUT, -1, true);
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
  if (ioctl(fd_, TCSBRK, 1) != 0 && errno != ENOTTY && errno != EINVAL) fail(errno);
}

void SerialPort::flushInput() {
  check_open();
  if (ioctl(fd_, TCFLSH, TCIFLUSH) != 0) fail(errno);
}

size_t SerialPort::drainInput(double quiet, double limit) {
  check_open();
  auto us = [](double s) { return std::chrono::microseconds(static_cast<int64_t>(s * 1e6)); };
  const auto end = Clock::now() + us(limit);
  auto calm = Clock::now() + us(quiet);
  size_t dropped = 0;
  bool hung_up = false;  // as in read_within
  while (true) {
    check_cancel();
    uint8_t buf[4096];
    const ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r > 0) {
      dropped += static_cast<size_t>(r);
      calm = Clock::now() + us(quiet);
      if (Clock::now() >= end) break;
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) fail(errno);
    const auto until = std::min(calm, end);
    if (Clock::now() >= until) break;
    const short ev = wait_for(POLLIN, ms_until(until), !hung_up);
    hung_up = hung_up || ((ev & POLLHUP) && !(ev & POLLIN));
  }
  return dropped;
}

void SerialPort::flushOutput() {
  check_open();
  if (ioctl(fd_, TCFLSH, TCOFLUSH) != 0) fail(errno);
}

void SerialPort::settle(double seconds) { support::sleep_s(seconds); }

size_t SerialPort::in_waiting() const {
  check_open();
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0) fail(errno);
  return static_cast<size_t>(n);
}

size_t SerialPort::out_waiting() const {
  check_open();
  int n = 0;
  if (ioctl(fd_, TIOCOUTQ, &n) != 0) {
    if (errno == ENOTTY || errno == EINVAL) return 0;
    fail(errno);
  }
  return static_cast<size_t>(n);
}

}  // namespace platform
