#pragma once
// The chip's one-time-programmable fuses: 2048 bits kept in a file of the
// simulator's folder. Bits only go from 0 to 1; the burn-disable byte locks
// regions. The image's regions (bytes 0 to 103) sit at the same offsets in
// the fuses; its burn-exist flags (bytes 104 to 115) name the regions a burn
// carries and are no fuse content: a read sets the flag of every region that
// holds a 1 bit.
#include <cstdint>
#include <string>

#include "support/bytes.h"

namespace sim {

class EFuseModel {
 public:
  static constexpr int64_t kBytes = 256;
  static constexpr int64_t kImageFields = 116;
  static constexpr int64_t kImageLen = 148;
  static constexpr int64_t kPlatBitsByte = 18;

  // A new file starts with every bit 0 but the platform bits given.
  EFuseModel(std::string path, uint8_t plat_bits);

  support::Bytes image() const;
  // 0, or the refusal code (nothing burned): a digest that does not cover
  // the fields, or a new bit in a locked region.
  uint32_t burn_image(const support::Bytes& img);
  // The bits from `pos`, packed from bit 0 of the first byte.
  support::Bytes read_bits(int64_t pos, int64_t len) const;
  // Burns the 1 bits of `len` packed bits of `data` from `pos`; 0, or the
  // refusal code (nothing burned) for a bit past the fuses or a new bit in a
  // locked region.
  uint32_t burn_bits(int64_t pos, int64_t len, const support::Bytes& data);
  bool security_enabled() const { return (load()[kPlatBitsByte] & 0x02) != 0; }
  uint8_t plat_bits() const { return load()[kPlatBitsByte]; }

 private:
  support::Bytes load() const;
  void save(const support::Bytes& fuses) const;
  // Whether the burn-disable byte of `fuses` locks byte `index`.
  static bool locked(const support::Bytes& fuses, int64_t index);
  std::string path_;
};

}  // namespace sim
