#pragma once
// Small byte and port helpers shared by the download manager's phases.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <string>

#include "download/protocol.h"
#include "platform/serial_port.h"
#include "support/bytes.h"
#include "support/errors.h"

namespace download::detail {

inline support::Bytes word_bytes(uint32_t w) {
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

inline support::Bytes u32_bytes(uint64_t v) {
  if (v > 0xFFFFFFFFull) throw support::OverflowError("int too big to convert");
  return word_bytes(static_cast<uint32_t>(v));
}

// The operating system's error number behind a raised failure.
inline int64_t os_error_of(const std::exception& e) {
  if (auto* os = dynamic_cast<const support::OSError*>(&e)) return os->error_number;
  return errno;
}

// Restores the port's read time-out on every way out.
class TimeoutGuard {
 public:
  explicit TimeoutGuard(platform::SerialPort& ser) : ser_(ser), saved_(ser.timeout()) {}
  ~TimeoutGuard() { ser_.set_timeout(saved_); }
  TimeoutGuard(const TimeoutGuard&) = delete;
  TimeoutGuard& operator=(const TimeoutGuard&) = delete;

 private:
  platform::SerialPort& ser_;
  double saved_;
};

// "%x" of an unsigned 64-bit value.
inline std::string hex_u64(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

inline support::Bytes slice(std::span<const uint8_t> b, uint64_t from, uint64_t to) {
  if (to > b.size()) to = b.size();
  if (from > to) from = to;
  return support::Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(to));
}

// A request, its reply and its progress record, made for one exchange and
// reset.
struct FreshRound {
  explicit FreshRound(const std::string& mod_name) : cmd(mod_name), rsp(mod_name), info(mod_name) {
    cmd.Reset();
    rsp.Reset();
    info.Reset();
  }
  ProtocolCmd cmd;
  ProtocolRsp rsp;
  ProtocolInfo info;
};

}  // namespace download::detail
