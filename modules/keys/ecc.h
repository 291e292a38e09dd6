#pragma once
// ECDSA on secp256k1 and NIST P-224 over OpenSSL: big numbers, curve
// profiles, public and private keys with the textbook sign/verify on an
// integer digest, and the two PEM forms of the key files.
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/digest.h"
#include "support/errors.h"

namespace kerrow {

using support::Bytes;

// Non-negative arbitrary-precision integer (OpenSSL BIGNUM, cleared on free).
class FLASH_API BigNum {
 public:
  BigNum();
  explicit BigNum(uint64_t v);
  BigNum(const BigNum& other);
  BigNum(BigNum&& other) noexcept;
  BigNum& operator=(const BigNum& other);
  BigNum& operator=(BigNum&& other) noexcept;
  ~BigNum();

  static BigNum from_le(std::span<const uint8_t> data);
  static BigNum from_be(std::span<const uint8_t> data);

  // Exactly `width` bytes, zero-filled at the high end; ValueError when the value does not fit.
  Bytes to_le(size_t width) const;
  Bytes to_be(size_t width) const;
  // The fewest bytes that hold the value (none for 0).
  Bytes to_le() const;
  // Lower-case hexadecimal without prefix or leading zeros ("0" for 0), as %x prints.
  std::string hex() const;

  size_t num_bytes() const;
  bool is_zero() const;
  bool is_odd() const;
  int compare(const BigNum& other) const;
  bool operator==(const BigNum& o) const { return compare(o) == 0; }
  bool operator<(const BigNum& o) const { return compare(o) < 0; }
  bool operator<=(const BigNum& o) const { return compare(o) <= 0; }

  BIGNUM* get() { return bn_; }
  const BIGNUM* get() const { return bn_; }

 private:
  BIGNUM* bn_;
};

BigNum operator-(const BigNum& a, uint64_t b);

// Uniform integer v with a <= v < b from the system's cryptographic random source.
FLASH_API BigNum randrange(const BigNum& a, const BigNum& b);

// One curve profile: the curve, the width of every number and the hash.
class FLASH_API Curve {
 public:
  const char* curve_type;  // "curve_256" or "curve_224"
  const char* name;        // the curve's own name
  size_t num_bytes;        // N: width of d, x, y, r, s and the digest
  support::DigestAlg hash;

  const EC_GROUP* group() const { return group_; }
  const BigNum& order() const { return order_; }
  const BigNum& p() const { return p_; }
  const BigNum& a() const { return a_; }
  const BigNum& b() const { return b_; }
  // (y^2 - x^3 - a*x - b) mod p == 0, for any non-negative x and y.
  bool contains_point(const BigNum& x, const BigNum& y) const;

  Curve(const char* curve_type, const char* name, int nid, size_t num_bytes, support::DigestAlg hash);
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;
  ~Curve();

 private:
  EC_GROUP* group_;
  BigNum order_, p_, a_, b_;
};

FLASH_API const Curve& secp256k1();
FLASH_API const Curve& nist_p224();
// The profile of `curve_type` ("curve_224" or "curve_256"), or nullptr.
FLASH_API const Curve* find_curve(std::string_view curve_type);
// As find_curve; ValueError "curve_type %s not match " for any other text.
FLASH_API const Curve& curve_for(std::string_view curve_type);

struct Point {
  BigNum x, y;
};

struct Signature {
  BigNum r, s;
  // r then s, little-endian, `width` bytes each.
  Bytes raw(size_t width) const;
};

class FLASH_API PublicKey {
 public:
  // ValueError when a coordinate is not below p or the point is not on the curve.
  PublicKey(const Curve& curve, BigNum x, BigNum y);
  // secret * G.
  static std::shared_ptr<const PublicKey> from_secret(const Curve& curve, const BigNum& secret);
  PublicKey(const PublicKey&) = delete;
  PublicKey& operator=(const PublicKey&) = delete;
  ~PublicKey();

  const Curve& curve() const { return *curve_; }
  const Point& point() const { return point_; }
  // x then y, little-endian, N bytes each.
  Bytes raw() const;
  // ECDSA verification with `hash` as the digest integer (reduced mod n, not truncated).
  bool verifies(const BigNum& hash, const Signature& sig) const;

 private:
  const Curve* curve_;
  Point point_;
  EC_POINT* ec_point_;
};

class FLASH_API PrivateKey {
 public:
  PrivateKey(std::shared_ptr<const PublicKey> public_key, BigNum secret);

  const std::shared_ptr<const PublicKey>& public_key() const { return public_key_; }
  const Curve& curve() const { return public_key_->curve(); }
  const BigNum& secret_multiplier() const { return secret_; }

  // ECDSA signature of `hash` with the nonce random_k mod n; RuntimeError when r or s is 0.
  Signature sign(const BigNum& hash, const BigNum& random_k) const;
  // Signs the digest read as a little-endian integer, with a nonce drawn from the
  // system's cryptographic random source in [1, n-1] of this key's curve.
  Signature sign_digest(std::span<const uint8_t> digest_le) const;

 private:
  std::shared_ptr<const PublicKey> public_key_;
  BigNum secret_;
};

// The SEC 1 EC private key structure (named curve, public point) in PEM;
// ValueError unless 1 <= secret < n.
FLASH_API std::string private_key_pem(const Curve& curve, const BigNum& secret);
// SubjectPublicKeyInfo with the named curve and the uncompressed point, in PEM.
FLASH_API std::string public_key_pem(const PublicKey& key);
// The scalar of a PEM EC private key, big-endian at the width of the file's curve order.
FLASH_API Bytes read_private_key_pem(std::string_view pem);
// x then y of a PEM EC public key, big-endian at the width of the file's curve field.
FLASH_API Bytes read_public_key_pem(std::string_view pem);

struct KeptDecodes;

// Within one scope on the calling thread (one command), each PEM key text is
// decoded once: a later read of the same text, under any file name, takes
// what its first decode gave; any other text is decoded anew. The readers
// read their file again at every use and the text is compared whole, so a
// key file changed within the scope is decoded again. The scope keeps the
// proofs of key pairs made in it too (below). Scopes nest: the outermost
// keeps and wipes what it kept when it ends.
class FLASH_API KeyDecodeScope {
 public:
  KeyDecodeScope();
  ~KeyDecodeScope();
  KeyDecodeScope(const KeyDecodeScope&) = delete;
  KeyDecodeScope& operator=(const KeyDecodeScope&) = delete;

 private:
  std::unique_ptr<KeptDecodes> kept_;
};

// How many PEM key texts this process has decoded (a kept decode taken again
// is not one): the work the scopes save, counted.
FLASH_API int64_t pem_decodes();

// What a key pair is proven by: its public point derived from its scalar, or
// the loader's sign-and-verify self-test.
enum class KeyProof { Derived, SelfTest };

// Whether `proof` passed for the pair (`pub`, `secret`) earlier in this
// thread's KeyDecodeScope (never outside one): a pair is compared whole
// (curve, point and scalar), so one proof serves the scope's later loads of
// the same key.
FLASH_API bool proven_in_scope(KeyProof proof, const PublicKey& pub, const BigNum& secret);
// Keeps a pass of `proof` for the rest of the scope; counts the proof made.
FLASH_API void keep_proven(KeyProof proof, const PublicKey& pub, const BigNum& secret);
// How many proofs of key pairs this process has made.
FLASH_API int64_t key_proofs();

}  // namespace kerrow

// The same for a tool that loads the library alone (the benchmarks).
extern "C" FLASH_API int64_t flash_key_decodes();
extern "C" FLASH_API int64_t flash_key_proofs();
