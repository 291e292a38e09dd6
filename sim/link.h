#pragma once
// The simulator's end of the serial link: the master side of a
// pseudo-terminal, paced to a baud rate when one is given.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace sim {

class Link {
 public:
  // Opens a pseudo-terminal in raw mode; slave_path() names the host's end.
  Link();
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  int master_fd() const { return master_; }
  void set_baud(int baud) { baud_ = baud; }
  int baud() const { return baud_; }
  // The baud rate the host's end is set to, as its termios tells the master.
  int host_baud() const;
  // With enforcement on, bytes that arrive while the host's rate differs
  // from the chip's (set_baud) are lost, as on a real line.
  void set_enforce_baud(bool on) { enforce_ = on; }
  // Called with the host's rate whenever it changes.
  void on_host_baud(std::function<void(int)> f) { on_host_baud_ = std::move(f); }

  // Another descriptor to serve while a read waits: `ready` runs when it has
  // input or hung up; a true answer ends the read at once (the board was reset).
  void watch(int fd, std::function<bool()> ready) { watches_.push_back({fd, std::move(ready)}); }
  bool interrupted() const { return interrupted_; }

  // Reads up to n bytes: waits up to `first_ms` for the first byte (negative:
  // without end), then up to `gap_ms` between bytes. Bytes are handed over
  // as they reach the pseudo-terminal; the line's time for them is kept.
  support::Bytes read(size_t n, int first_ms, int gap_ms);
  // Waits until the bytes read so far have passed the line.
  void wait_received();
  // Writes once the bytes read so far and `data` have passed the line.
  void write(std::span<const uint8_t> data);
  // Writes what the host's end takes now, paced; the rest is lost, as
  // noise on a line nobody reads.
  void offer(std::span<const uint8_t> data);
  // Drops input until the line has been quiet for `quiet_ms`.
  void drain(int quiet_ms);
  // Waits until the host's end has read all it was given, `limit_ms` at most.
  void wait_taken(int limit_ms);

  // When the bytes waiting now were first seen (the frame being read
  // started on the line then), and when those read so far end on the line.
  std::chrono::steady_clock::time_point seen() const { return seen_; }
  std::chrono::steady_clock::time_point received() const { return rx_free_; }
  // The last write's bytes, when they were due to have passed the line, and
  // the moment they were handed to the host's end.
  size_t last_write_size() const { return last_write_size_; }
  std::chrono::steady_clock::time_point last_write_due() const { return last_write_due_; }
  std::chrono::steady_clock::time_point last_write_at() const { return last_write_at_; }
  // How long `n` bytes take on the line (0 when unpaced).
  std::chrono::nanoseconds line_time(size_t n) const;

 private:
  struct Watch {
    int fd;
    std::function<bool()> ready;
  };
  void check_host_baud();
  // Holds the caller until `n` more bytes, sent after what was received, have passed the line.
  void pace_out(size_t n);

  std::vector<Watch> watches_;
  bool interrupted_ = false;
  bool enforce_ = false;
  int last_host_baud_ = -1;
  std::function<void(int)> on_host_baud_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the link survives the host closing its port
  int baud_ = 0;
  // When each direction's last byte has passed the line (8N1: 10 bits a byte).
  std::chrono::steady_clock::time_point rx_free_{}, tx_free_{};
  // The earliest the bytes waiting now can have been sent: when the last
  // wait for input ended, or the last answer left.
  std::chrono::steady_clock::time_point seen_{};
  size_t last_write_size_ = 0;
  std::chrono::steady_clock::time_point last_write_due_{}, last_write_at_{};
  std::string slave_path_;
};

}  // namespace sim
