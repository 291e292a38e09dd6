#pragma once
// Check of the agent's body signature against the key fused into the chip:
// secp256k1, raw little-endian key (x, y), hash and signature (r, s).
#include <cstdint>

#include "support/bytes.h"

namespace download {

// 0 when the signature verifies, ParameterError otherwise.
int64_t VerifyAgentSign(const support::Bytes& pubkey, const support::Bytes& hash, const support::Bytes& sign);

}  // namespace download
