/*
 * Computes checksums of frames and keeps the state behind trace output. The checksum functions
 * hold no changing state: CRC-8 runs on a table built at compile time, and the length word and the
 * frame CRC build on the two CRCs. In TraceSwitches the flags are atomics read without a lock,
 * while the test text and the reference time are touched only under mutex_.
 */
#include "support/frame_check.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "support/pytext.h"

namespace support {
namespace {

constexpr std::array<uint8_t, 256> make_crc8_table() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t r = static_cast<uint8_t>(i);
    // The low bit shifted out decides the XOR, as the polynomial is reflected; for i = 1, r runs
    // 8C, 46, 23, 9D, C2, 61, BC, 5E.
    for (int b = 0; b < 8; ++b) r = (r & 1) ? static_cast<uint8_t>((r >> 1) ^ 0x8C) : static_cast<uint8_t>(r >> 1);
    t[i] = r;
  }
  return t;
}
constexpr auto kCrc8Table = make_crc8_table();

}  // namespace

uint8_t crc8(std::span<const uint8_t> data) {
  uint8_t r = 0;
  for (uint8_t b : data) r = kCrc8Table[r ^ b];
  return r;
}

uint32_t len_with_crc8(uint64_t len) {
  uint32_t l = static_cast<uint32_t>(len & 0xFFFFFF);
  const uint8_t b[3] = {static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l >> 16)};
  return l | (static_cast<uint32_t>(crc8(b)) << 24);
}

uint32_t crc32(std::span<const uint8_t> data, uint32_t crc) {
  // zlib takes at most UINT_MAX bytes per call.
  uLong c = crc;
  size_t off = 0;
  // Empty data skips the loop and returns crc unchanged.
  while (off < data.size()) {
    size_t n = std::min<size_t>(data.size() - off, 1u << 30);
    c = ::crc32(c, data.data() + off, static_cast<uInt>(n));
    off += n;
  }
  return static_cast<uint32_t>(c);
}

uint32_t crc32_without_crc8(std::span<const uint8_t> frame) {
  static const uint8_t zero = 0;
  // bytes [from, to) of the frame, fewer (or none) when it is shorter
  auto part = [&](size_t from, size_t to) {
    // Clamping `from` first keeps the subtraction from going below zero: for a 5-byte frame
    // part(8, 5) is empty.
    from = std::min(from, frame.size());
    return frame.subspan(from, std::min(to, frame.size()) - from);
  };
  uint32_t c = crc32(part(0, 4));
  c = crc32(part(4, 7), c);
  c = crc32(std::span<const uint8_t>(&zero, 1), c);
  return crc32(part(8, frame.size()), c);
}

uint32_t sum32(std::span<const uint8_t> data, uint32_t start) {
  uint32_t s = start;
  for (uint8_t b : data) s += b;
  return s;
}

// Mask 0x21 sets TraceCmdFlag and TraceDeltaTimeFlag and clears the other six; TraceFlag has no
// bit here.
void TraceSwitches::apply_mask(uint64_t t) {
  TraceCmdFlag = static_cast<int>(t & 1);
  TraceRspData = static_cast<int>((t >> 1) & 1);
  TraceSendData = static_cast<int>((t >> 2) & 1);
  TraceTimeFlag = static_cast<int>((t >> 3) & 1);
  TraceCfgRawData = static_cast<int>((t >> 4) & 1);
  TraceDeltaTimeFlag = static_cast<int>((t >> 5) & 1);
  TraceMsgEnable = static_cast<int>((t >> 6) & 1);
  TracePreambleDisable = static_cast<int>((t >> 7) & 1);
}

void TraceSwitches::set_test_protocol(std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  test_protocol_ = std::move(value);
}

std::optional<std::string> TraceSwitches::test_protocol() const {
  std::lock_guard lock(mutex_);
  return test_protocol_;
}

bool TraceSwitches::test_protocol_is(const std::string& magic) const {
  std::lock_guard lock(mutex_);
  // With none stored this is false even for an empty `magic`.
  return test_protocol_ && *test_protocol_ == magic;
}

std::optional<std::chrono::system_clock::time_point> TraceSwitches::start_time() const {
  std::lock_guard lock(mutex_);
  return start_;
}

std::optional<std::string> TraceSwitches::time_stamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::lock_guard lock(mutex_);
  // Read once: another line may switch it at any time.
  const bool delta = TraceDeltaTimeFlag.load() != 0;
  // Set even while TraceTimeFlag is clear, so later stamps count from this call and not from the
  // first one printed.
  if (delta && !start_) start_ = now;
  if (!TraceTimeFlag) return std::nullopt;
  int64_t sec = 0, usec = 0;
  if (delta) {
    auto d = duration_cast<microseconds>(now - *start_).count();
    // Seconds start over after a day: 90061.25 s gives Time:3661.250000.
    sec = (d / 1000000) % 86400;
    usec = d % 1000000;
  } else {
    auto us = duration_cast<microseconds>(now.time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(us / 1000000);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Only the second within the minute is kept: 12:34:56.000789 gives Time:56.000789.
    sec = tm.tm_sec;
    usec = us % 1000000;
  }
  return py::fmt("Time:%d.%06d", sec, usec);
}

}  // namespace support
