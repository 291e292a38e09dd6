#pragma once
// The simulator's end of the serial link: the master side of a
// pseudo-terminal, paced to a baud rate when one is given.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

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
  void set_baud(int baud) { baud_ = baud; }

  // Reads up to n bytes: waits up to `first_ms` for the first byte (negative:
  // without end), then up to `gap_ms` between bytes.
  support::Bytes read(size_t n, int first_ms, int gap_ms);
  void write(std::span<const uint8_t> data);
  // Drops input until the line has been quiet for `quiet_ms`.
  void drain(int quiet_ms);

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open so the link survives the host closing its port
  int baud_ = 0;
  // When each direction's last byte has passed the line (8N1: 10 bits a byte).
  std::chrono::steady_clock::time_point rx_free_{}, tx_free_{};
  std::string slave_path_;
};

}  // namespace sim
