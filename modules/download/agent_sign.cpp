/*
 * Checks an ECDSA signature with OpenSSL, whose numbers are big-endian while the key, hash and
 * signature arrive little-endian. Each 32-byte half of key and signature becomes a BIGNUM, the
 * hash is reversed as a whole, and the result is folded into 0 or ParameterError.
 */
#include "download/agent_sign.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <memory>

#include "common/tessary.h"

namespace download {
namespace {

// Reverses a copy, as BN_bin2bn reads the most significant byte first: bytes 01 02 give 0x0201.
// The caller owns the result.
BIGNUM* le_number(const uint8_t* p, size_t n) {
  support::Bytes be(p, p + n);
  std::reverse(be.begin(), be.end());
  return BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr);
}

}  // namespace

int64_t VerifyAgentSign(const support::Bytes& pubkey, const support::Bytes& hash, const support::Bytes& sign) {
  if (pubkey.size() != 64 || sign.size() != 64 || hash.empty()) return tessary::ParameterError;
  std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)> key(EC_KEY_new_by_curve_name(NID_secp256k1), EC_KEY_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> x(le_number(pubkey.data(), 32), BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> y(le_number(pubkey.data() + 32, 32), BN_free);
  // OpenSSL also refuses coordinates that are not a point on the curve, so a malformed key ends
  // here.
  if (!key || EC_KEY_set_public_key_affine_coordinates(key.get(), x.get(), y.get()) != 1)
    return tessary::ParameterError;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  // On success the signature object owns r and s, so they get no owners of their own here.
  if (ECDSA_SIG_set0(sig.get(), le_number(sign.data(), 32), le_number(sign.data() + 32, 32)) != 1)
    return tessary::ParameterError;
  support::Bytes digest(hash.rbegin(), hash.rend());
  int ok = ECDSA_do_verify(digest.data(), static_cast<int>(digest.size()), sig.get(), key.get());
  // ECDSA_do_verify answers 1 for a match, 0 for a mismatch and -1 for an error; the last two both
  // become ParameterError.
  return ok == 1 ? 0 : tessary::ParameterError;
}

}  // namespace download
