#pragma once
// Frame checks and trace state shared by the two serial protocols: CRC-8 of
// the 24-bit length, the guarded length word, CRC-32 (zlib), the additive sum,
// and the trace switches with their time stamps. Each protocol module keeps
// its own TraceSwitches instance.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "support/process_lock.h"

namespace support {

// CRC-8, reflected polynomial 0x8C, initial value 0, no final XOR.
uint8_t crc8(std::span<const uint8_t> data);
// Bits 0-23: len masked to 24 bits; bits 24-31: crc8 of those 3 bytes (LE).
uint32_t len_with_crc8(uint64_t len);
// Standard CRC-32 (zlib), continuing from `crc` (0 to start).
uint32_t crc32(std::span<const uint8_t> data, uint32_t crc = 0);
// CRC-32 of a frame with byte 7 (the length CRC-8) counted as 0; the frame
// holds at least 8 bytes.
uint32_t crc32_without_crc8(std::span<const uint8_t> frame);
// Sum of all bytes, kept to 32 bits.
uint32_t sum32(std::span<const uint8_t> data, uint32_t start = 0);

// The eight trace switches set from one hexadecimal mask, the test switch,
// and the reference time of the delta time stamps.
class TraceSwitches {
 public:
  std::atomic<int> TraceFlag{1};
  std::atomic<int> TraceCmdFlag{0};
  std::atomic<int> TraceRspData{0};
  std::atomic<int> TraceSendData{0};
  std::atomic<int> TraceTimeFlag{0};
  std::atomic<int> TraceCfgRawData{1};
  std::atomic<int> TraceDeltaTimeFlag{1};
  std::atomic<int> TraceMsgEnable{0};
  std::atomic<int> TracePreambleDisable{0};

  // Bits 0..7 of `mask` to the eight switches, in order.
  void apply_mask(uint64_t mask);
  // The test switch: text, or none when the host gave a value that is no text.
  void set_test_protocol(std::optional<std::string> value);
  std::optional<std::string> test_protocol() const;
  bool test_protocol_is(const std::string& magic) const;

  // The "Time:%d.%06d" text, or none when TraceTimeFlag is clear. Sets the
  // reference time on the first call made with TraceDeltaTimeFlag set.
  std::optional<std::string> time_stamp();
  // The reference time of the delta time stamps; none until it is set.
  std::optional<std::chrono::system_clock::time_point> start_time() const;

 private:
  mutable support::ProcessMutex mutex_;
  std::optional<std::string> test_protocol_{std::string()};
  std::optional<std::chrono::system_clock::time_point> start_;
};

}  // namespace support
