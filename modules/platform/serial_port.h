#pragma once
// A serial port over termios on Linux device names (/dev/ttyUSB0,
// /dev/ttyACM0, pseudo-terminals), 8N1, opened exclusively, with a total read
// time-out and a per-line cancel token that ends long waits.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

#include "support/bell.h"
#include "support/bytes.h"
#include "support/errors.h"
#include "support/os_error.h"

namespace platform {

// Set by another thread to end the line's waits; the waiting call throws
// LineInterrupted. Reset before the line's next command. Its bell wakes a
// wait at once.
class CancelToken {
 public:
  void cancel() {
    flag_ = true;
    bell_.ring();
  }
  void reset() {
    flag_ = false;
    bell_.quiet();
  }
  bool cancelled() const { return flag_; }
  // Readable once cancelled (or woken for nothing: look at cancelled()).
  int bell() { return bell_.fd(); }
  void quiet() { bell_.quiet(); }

 private:
  std::atomic<bool> flag_{false};
  support::Bell bell_;
};

// A port failure (open, configuration, access): the serial library's own
// error kind, which callers tell apart from other errors; its errno and text
// kept apart as the host's OSError has them.
struct FLASH_API SerialException : support::OSErrorText {
  using support::OSErrorText::OSErrorText;
  ~SerialException() override;
};

// The line's wait was cancelled (the host's interruption).
struct FLASH_API LineInterrupted : support::HostError {
  LineInterrupted();
  ~LineInterrupted() override;
};

// What a reply receiver reads from: the serial port, or a stand-in.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes; fewer when the source runs dry first.
  virtual support::Bytes read(size_t n) = 0;
  // The same for bytes the peer has yet to send: where the source can wait,
  // it waits for the first of them before it reads.
  virtual support::Bytes read_next(size_t n) { return read(n); }
  virtual size_t in_waiting() const = 0;
  // Gives bytes still on the way `seconds` to arrive.
  virtual void settle(double seconds) = 0;
};

class SerialPort : public ByteSource {
 public:
  SerialPort();
  // Opens at once when `port` is not empty.
  explicit SerialPort(const std::string& port, int baudrate = 115200, double timeout = 1.0);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the port for this object alone; a port another object or process
  // holds open throws SerialException with EBUSY, unless the holder is a port
  // of the same owner in this process, which is closed and taken over. The
  // first open resolves the name and keeps the device it reached; a later one
  // opens that path and throws SerialException with ENODEV unless it reaches
  // the same device (the name may have come to name another board meanwhile).
  void open();
  void close();
  bool is_open() const { return fd_ >= 0; }
  // In a forked child, by the open ports' hook: the descriptor, or one of
  // the device `dev` an open under way at the fork had, is the parent's line's.
  void close_after_fork(dev_t dev);
  const std::string& port() const { return port_; }
  // Another name is looked up afresh at the next open.
  void set_port(const std::string& port) {
    if (port != port_) reached_.reset();
    port_ = port;
  }
  // The device node the first open reached (none before it): the board the
  // port talks to, whatever its name names later.
  struct Device {
    dev_t rdev;
    dev_t dev;
    ino_t ino;
    bool operator==(const Device&) const = default;
  };
  std::optional<Device> reached_device() const;
  // Takes `from`'s open descriptor, at this object's rate and line states,
  // and the device its first open reached; `from` is left closed.
  void take_over(SerialPort& from);

  // Up to n bytes; fewer when the read time-out passes first. n of 0 returns at once.
  support::Bytes read(size_t n) override;
  // The same, waiting before the first read (no read finds nothing when the
  // bytes are still on their way).
  support::Bytes read_next(size_t n) override;
  // Writes all bytes; a port failure throws OSError.
  size_t write(std::span<const uint8_t> data);
  // Waits until every byte written has left the port.
  void flush();
  // Drops received bytes not yet read.
  void flushInput();
  // Reads and drops what arrives until nothing has come for `quiet` seconds,
  // or for `limit` seconds in all; the number of bytes dropped. Unlike
  // flushInput it also takes bytes the peer has yet to push.
  size_t drainInput(double quiet, double limit);
  // Drops written bytes not yet sent.
  void flushOutput();
  size_t in_waiting() const override;
  // Sleeps.
  void settle(double seconds) override;
  size_t out_waiting() const;

  // Read time-out in seconds; negative waits without end.
  double timeout() const { return timeout_; }
  void set_timeout(double t) { timeout_ = t; }
  int baudrate() const { return baudrate_; }
  void set_baudrate(int baud);
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  void setDTR(bool on);
  void setRTS(bool on);

  // The line that owns the port (none: negative): a line's ports take over
  // from each other, every other opener is kept out.
  void set_owner(int64_t line) { owner_ = line; }
  int64_t owner() const { return owner_; }

  void set_cancel_token(std::shared_ptr<CancelToken> token) { cancel_ = std::move(token); }
  const std::shared_ptr<CancelToken>& cancel_token() const { return cancel_; }

  // The error number of the last failing system call on this port (0: none).
  int last_error() const { return last_error_; }

  // Protocol step: 0 while the boot ROM answers, 1 once the agent answers.
  std::atomic<int> step{0};
  // 1 when the port is the boot ROM's USB virtual serial port; none when unset.
  std::optional<int> rom_vcom_flag;

 private:
  void apply_settings();
  void drop_locked();
  void unregister();
  [[noreturn]] void refuse_held(const std::string& holder) const;
  void set_modem_line(int bit, bool on);
  [[noreturn]] void fail(int error_number) const;
  void check_open() const;
  void check_cancel() const;
  short wait_for(short events, int wait_ms, bool on_port);
  support::Bytes read_within(size_t n, bool wait_first);

  // The device a first open reached: the path it resolved to and the node.
  struct Reached {
    std::string path;
    dev_t rdev;
    dev_t dev;
    ino_t ino;
    bool is(const struct stat& st) const;
  };
  dev_t check_reached(int at);

  std::string port_;
  std::optional<Reached> reached_;
  std::atomic<int> fd_{-1};
  dev_t dev_ = 0;
  int64_t owner_ = -1;
  int baudrate_ = 115200;
  double timeout_ = 1.0;
  bool dtr_ = true;
  bool rts_ = true;
  std::shared_ptr<CancelToken> cancel_;
  mutable std::atomic<int> last_error_{0};
};

// The devices no output file may be: every serial port a line of this
// process holds, and `own`, the port the calling line opens (when it names
// a character device).
FLASH_API std::vector<dev_t> ports_in_use(const std::string& own);
// Runs `admit` with ports_in_use({}) while no port of this process opens or
// closes: a log file admitted there and a port's open each see the other.
FLASH_API void beside_open_ports(const std::function<void(std::span<const dev_t>)>& admit);

}  // namespace platform
