#pragma once
// The three variants of the 305 chip as the simulator plays them: the
// variant number in the feedback record, the boot ROM's version and the form
// in which the agent reports the fused public key.
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct ChipVariant {
  int64_t number;
  const char* rom_version;  // 16 hexadecimal digits
  int64_t pubkey_form;      // 58: P-224 key only; 100: compressed and plain secp256k1 key
};

// "m2v0", "m2v1" or "m2v2"; none for any other name.
std::optional<ChipVariant> chip_variant(const std::string& name);

}  // namespace sim
