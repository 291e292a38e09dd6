/*
 * Wraps OpenSSL for elliptic-curve work: numbers, two curves, ECDSA signing and verification, and
 * keys to and from PEM. A failed library call turns into an exception with the library's own error
 * text. Points and signatures leave `raw` as fixed-width little-endian halves, while keys read
 * from PEM come back big-endian, so the two forms do not mix. Decoded PEM texts and proven key
 * pairs are remembered per thread, only while a KeyDecodeScope lives on that thread; the counters
 * beside them cover the whole process.
 */
#include "keys/ecc.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "support/process_lock.h"
#include "support/pytext.h"

namespace kerrow {
namespace {

// Reports the oldest queued error and drops the rest, so a later failure cannot pick up a stale
// message.
std::string ssl_error_text() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

[[noreturn]] void ssl_fail(const std::string& what) {
  throw support::RuntimeError(what + ": " + ssl_error_text());
}

// For failures the caller's input can cause (a bad point, an unreadable key); `ssl_fail` is for
// the library's own operations.
[[noreturn]] void ssl_value_fail(const std::string& what) {
  throw support::ValueError(what + ": " + ssl_error_text());
}

// Lets a constructor check the allocation inside its initialiser list, so a null number never
// becomes a member.
BIGNUM* checked(BIGNUM* bn) {
  if (!bn) ssl_fail("BN_new");
  return bn;
}

// One deleter for every handle: overload resolution picks the matching free function from the
// pointer type, so a new handle type needs its own overload here before `Owned` can hold it.
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, CtxFree>;

Owned<BN_CTX> new_ctx() {
  Owned<BN_CTX> ctx(BN_CTX_new());
  if (!ctx) ssl_fail("BN_CTX_new");
  return ctx;
}

// Point on the curve from coordinates already checked by the caller.
EC_POINT* make_ec_point(const Curve& curve, const BigNum& x, const BigNum& y, BN_CTX* ctx) {
  // A raw pointer, since PublicKey stores it as a member; the caller takes ownership, and the
  // failure path below frees it before throwing.
  EC_POINT* p = EC_POINT_new(curve.group());
  if (!p) ssl_fail("EC_POINT_new");
  if (!EC_POINT_set_affine_coordinates(curve.group(), p, x.get(), y.get(), ctx)) {
    EC_POINT_free(p);
    ssl_value_fail("point not on the curve");
  }
  return p;
}

// The point at infinity has no affine coordinates and ends in the exception, so callers rule it
// out first.
Point affine(const Curve& curve, const EC_POINT* p, BN_CTX* ctx) {
  Point out;
  if (!EC_POINT_get_affine_coordinates(curve.group(), p, out.x.get(), out.y.get(), ctx))
    ssl_fail("EC_POINT_get_affine_coordinates");
  return out;
}

// Answers with a password of length zero, so an encrypted PEM cannot stop the process at a
// terminal prompt, as the library's default callback would.
int no_password(char*, int, int, void*) { return 0; }

// The BIO reads `text` in place without copying it, so the text must outlive the returned handle.
Owned<BIO> mem_bio(std::string_view text) {
  Owned<BIO> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) ssl_fail("BIO_new_mem_buf");
  return bio;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // `data` points into the BIO's own buffer and has no terminating zero, hence the copy by length
  // while the BIO is still alive.
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

BigNum pkey_bn(const EVP_PKEY* pkey, const char* name) {
  // Starting from null makes the library allocate the number, which is then ours to free; it is
  // wiped as well because it may be the private key.
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(pkey, name, &bn)) ssl_value_fail(std::string("key has no ") + name);
  BigNum out;
  if (!BN_copy(out.get(), bn)) ssl_fail("BN_copy");
  BN_clear_free(bn);
  return out;
}

// Takes ownership before any check, so a key of another kind is freed when this throws. Null is
// the reader's failure and carries the library's text; a wrong kind is no library error, so its
// message has none.
Owned<EVP_PKEY> require_ec(EVP_PKEY* pkey, const char* what) {
  Owned<EVP_PKEY> key(pkey);
  if (!key) ssl_value_fail(what);
  if (!EVP_PKEY_is_a(key.get(), "EC")) throw support::ValueError(std::string(what) + ": not an EC key");
  return key;
}

}  // namespace

// ---- BigNum

BigNum::BigNum() : bn_(checked(BN_new())) {}
// Delegating first makes the object complete, so its destructor frees the number if setting the
// value throws.
BigNum::BigNum(uint64_t v) : BigNum() {
  if (!BN_set_word(bn_, v)) ssl_fail("BN_set_word");
}
BigNum::BigNum(const BigNum& other) : bn_(checked(BN_dup(other.bn_))) {}
// The source is left with null: it may be destroyed or assigned to, but not used in arithmetic or
// copied.
BigNum::BigNum(BigNum&& other) noexcept : bn_(other.bn_) { other.bn_ = nullptr; }
BigNum& BigNum::operator=(const BigNum& other) {
  if (this != &other) {
    // The target may have been moved from and needs a number again.
    if (!bn_) bn_ = checked(BN_new());
    if (!BN_copy(bn_, other.bn_)) ssl_fail("BN_copy");
  }
  return *this;
}
BigNum& BigNum::operator=(BigNum&& other) noexcept {
  // The old number goes to `other`, whose destructor wipes it; moving onto itself changes nothing.
  std::swap(bn_, other.bn_);
  return *this;
}
BigNum::~BigNum() {
  // Wiped for every number, as the type does not know which ones hold secrets.
  if (bn_) BN_clear_free(bn_);
}

// The first byte is the least significant: 01 02 reads as 0x0201 here and as 0x0102 in `from_be`.
BigNum BigNum::from_le(std::span<const uint8_t> data) {
  BigNum out;
  if (!BN_lebin2bn(data.data(), static_cast<int>(data.size()), out.bn_)) ssl_fail("BN_lebin2bn");
  return out;
}
BigNum BigNum::from_be(std::span<const uint8_t> data) {
  BigNum out;
  if (!BN_bin2bn(data.data(), static_cast<int>(data.size()), out.bn_)) ssl_fail("BN_bin2bn");
  return out;
}

Bytes BigNum::to_le(size_t width) const {
  // Checked ahead so that a number too wide is an OverflowError and not a library failure.
  // Narrower ones are zero-padded at the significant end: 0x0102 at width 4 gives 02 01 00 00, and
  // 00 00 01 02 from `to_be`.
  if (num_bytes() > width) throw support::OverflowError("int too big to convert");
  Bytes out(width);
  if (width && BN_bn2lebinpad(bn_, out.data(), static_cast<int>(width)) < 0) ssl_fail("BN_bn2lebinpad");
  return out;
}
Bytes BigNum::to_be(size_t width) const {
  if (num_bytes() > width) throw support::OverflowError("int too big to convert");
  Bytes out(width);
  if (width && BN_bn2binpad(bn_, out.data(), static_cast<int>(width)) < 0) ssl_fail("BN_bn2binpad");
  return out;
}
// The shortest form, so its length varies with the value and zero gives no bytes at all.
Bytes BigNum::to_le() const { return to_le(num_bytes()); }

std::string BigNum::hex() const {
  // Zero is answered here because stripping leading zeros below would leave an empty string. The
  // library prints whole bytes in capitals: 0xABC comes as "0ABC" and leaves as "abc".
  if (BN_is_zero(bn_)) return "0";
  char* h = BN_bn2hex(bn_);
  if (!h) ssl_fail("BN_bn2hex");
  std::string out(h);
  OPENSSL_free(h);
  size_t start = out.find_first_not_of('0');
  out.erase(0, start);
  return support::py::lower(out);
}

size_t BigNum::num_bytes() const { return static_cast<size_t>(BN_num_bytes(bn_)); }
bool BigNum::is_zero() const { return BN_is_zero(bn_); }
bool BigNum::is_odd() const { return BN_is_odd(bn_); }
int BigNum::compare(const BigNum& other) const { return BN_cmp(bn_, other.bn_); }

// Numbers are signed, so taking 2 from 1 gives -1 and does not wrap.
BigNum operator-(const BigNum& a, uint64_t b) {
  BigNum out(a);
  if (!BN_sub_word(out.get(), b)) ssl_fail("BN_sub_word");
  return out;
}

// Uniform over a up to but not including b: draws from 0 to b-a-1, then shifts by a. For a=1 and
// b=n the draw is 0 to n-2 and the result 1 to n-1, just the range a nonce or secret needs.
BigNum randrange(const BigNum& a, const BigNum& b) {
  support::ForkWaitsFor in_library;
  if (!(a < b)) throw support::ValueError("empty range for randrange()");
  BigNum width;
  if (!BN_sub(width.get(), b.get(), a.get())) ssl_fail("BN_sub");
  BigNum v;
  if (!BN_priv_rand_range(v.get(), width.get())) ssl_fail("BN_priv_rand_range");
  if (!BN_add(v.get(), v.get(), a.get())) ssl_fail("BN_add");
  return v;
}

// ---- curves

namespace {
// A function of its own so that the guard is held while the group is made within Curve's
// initialiser list.
EC_GROUP* new_group(int nid) {
  support::ForkWaitsFor in_library;
  return EC_GROUP_new_by_curve_name(nid);
}
}  // namespace

Curve::Curve(const char* type, const char* curve_name, int nid, size_t width, support::DigestAlg alg)
    : curve_type(type), name(curve_name), num_bytes(width), hash(alg), group_(new_group(nid)) {
  if (!group_) ssl_fail(std::string("EC_GROUP_new_by_curve_name ") + curve_name);
  auto ctx = new_ctx();
  if (!EC_GROUP_get_curve(group_, p_.get(), a_.get(), b_.get(), ctx.get())) ssl_fail("EC_GROUP_get_curve");
  // The order is borrowed from the group, so it is copied into a number of our own.
  if (!BN_copy(order_.get(), EC_GROUP_get0_order(group_))) ssl_fail("BN_copy");
}
Curve::~Curve() { EC_GROUP_free(group_); }

// Both sides are reduced mod p, so x and x+p look the same here; a caller that needs canonical
// coordinates checks the range itself, as PublicKey does. With p=17, a=0, b=7 the point (1, 5)
// passes: (1+0)*1+7 = 8, and 25 mod 17 = 8.
bool Curve::contains_point(const BigNum& x, const BigNum& y) const {
  auto ctx = new_ctx();
  BigNum lhs, rhs, t;
  // rhs = ((x^2 + a) * x + b) mod p, lhs = y^2 mod p
  bool ok = BN_mod_sqr(t.get(), x.get(), p_.get(), ctx.get()) &&
            BN_mod_add(t.get(), t.get(), a_.get(), p_.get(), ctx.get()) &&
            BN_mod_mul(t.get(), t.get(), x.get(), p_.get(), ctx.get()) &&
            BN_mod_add(rhs.get(), t.get(), b_.get(), p_.get(), ctx.get()) &&
            BN_mod_sqr(lhs.get(), y.get(), p_.get(), ctx.get());
  if (!ok) ssl_fail("contains_point");
  return lhs == rhs;
}

// Built at the first call and shared from then on. Keys hold a pointer to their curve and
// `proven_in_scope` compares curves by address, so there must be one object per curve.
const Curve& secp256k1() {
  static const Curve c("curve_256", "secp256k1", NID_secp256k1, 32, support::DigestAlg::Sha256);
  return c;
}
const Curve& nist_p224() {
  static const Curve c("curve_224", "secp224r1", NID_secp224r1, 28, support::DigestAlg::Sha224);
  return c;
}

// "curve_256" means secp256k1, not the NIST curve of that size. An unknown type gives null here
// and an exception from `curve_for`.
const Curve* find_curve(std::string_view curve_type) {
  if (curve_type == "curve_224") return &nist_p224();
  if (curve_type == "curve_256") return &secp256k1();
  return nullptr;
}

const Curve& curve_for(std::string_view curve_type) {
  const Curve* c = find_curve(curve_type);
  if (!c) throw support::ValueError(support::py::fmt("curve_type %s not match ", std::string(curve_type)));
  return *c;
}

// ---- keys

Bytes Signature::raw(size_t width) const {
  // r first, then s, each padded to `width`: at width 32, r fills bytes 0 to 31 and s bytes 32 to
  // 63.
  Bytes out = r.to_le(width);
  Bytes sb = s.to_le(width);
  out.insert(out.end(), sb.begin(), sb.end());
  return out;
}

PublicKey::PublicKey(const Curve& curve, BigNum x, BigNum y)
    : curve_(&curve), point_{std::move(x), std::move(y)}, ec_point_(nullptr) {
  // Must come before the curve check, which reduces its inputs and would accept a coordinate of p
  // or more.
  if (!(point_.x < curve.p()) || !(point_.y < curve.p()))
    throw support::ValueError("The public point has x or y out of range.");
  if (!curve.contains_point(point_.x, point_.y)) throw support::ValueError("Point does not lay on the curve");
  auto ctx = new_ctx();
  ec_point_ = make_ec_point(curve, point_.x, point_.y, ctx.get());
}

PublicKey::~PublicKey() { EC_POINT_free(ec_point_); }

// A secret's multiple draws the library's random blinding (its generator's lock).
std::shared_ptr<const PublicKey> PublicKey::from_secret(const Curve& curve, const BigNum& secret) {
  support::ForkWaitsFor in_library;
  auto ctx = new_ctx();
  // A copy, because the constant-time flag has to be set on the number and `secret` is const.
  BigNum k(secret);
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  Owned<EC_POINT> q(EC_POINT_new(curve.group()));
  // The scalar in this position multiplies the curve's generator; the two nulls mean no second
  // point is added.
  if (!q || !EC_POINT_mul(curve.group(), q.get(), k.get(), nullptr, nullptr, ctx.get()))
    ssl_fail("EC_POINT_mul");
  // Happens when the secret is zero or a multiple of the order; `affine` could not express the
  // result.
  if (EC_POINT_is_at_infinity(curve.group(), q.get()))
    throw support::ValueError("secret multiplier gives the point at infinity");
  Point p = affine(curve, q.get(), ctx.get());
  return std::make_shared<const PublicKey>(curve, std::move(p.x), std::move(p.y));
}

Bytes PublicKey::raw() const {
  Bytes out = point_.x.to_le(curve_->num_bytes);
  Bytes y = point_.y.to_le(curve_->num_bytes);
  out.insert(out.end(), y.begin(), y.end());
  return out;
}

// Computes u1*G + u2*Q with u1 = hash/s and u2 = r/s mod n, and accepts when the x of that point,
// mod n, equals r.
bool PublicKey::verifies(const BigNum& hash, const Signature& sig) const {
  const BigNum& n = curve_->order();
  BigNum one(1);
  // Both halves must lie in 1 to n-1. A zero s has no inverse, and without this test it would
  // raise an exception where the answer is simply false.
  if (sig.r < one || !(sig.r < n) || sig.s < one || !(sig.s < n)) return false;
  auto ctx = new_ctx();
  BigNum c, u1, u2;
  if (!BN_mod_inverse(c.get(), sig.s.get(), n.get(), ctx.get()) ||
      !BN_mod_mul(u1.get(), hash.get(), c.get(), n.get(), ctx.get()) ||
      !BN_mod_mul(u2.get(), sig.r.get(), c.get(), n.get(), ctx.get()))
    ssl_fail("verify");
  Owned<EC_POINT> xy(EC_POINT_new(curve_->group()));
  if (!xy || !EC_POINT_mul(curve_->group(), xy.get(), u1.get(), ec_point_, u2.get(), ctx.get()))
    ssl_fail("EC_POINT_mul");
  if (EC_POINT_is_at_infinity(curve_->group(), xy.get())) return false;
  Point p = affine(*curve_, xy.get(), ctx.get());
  BigNum v;
  // x is reduced mod p, which can exceed n, while r is below n; without this step some valid
  // signatures would not match.
  if (!BN_nnmod(v.get(), p.x.get(), n.get(), ctx.get())) ssl_fail("BN_nnmod");
  return v == sig.r;
}

// Takes the pair as given: that the public key belongs to the secret is for the caller to ensure.
PrivateKey::PrivateKey(std::shared_ptr<const PublicKey> public_key, BigNum secret)
    : public_key_(std::move(public_key)), secret_(std::move(secret)) {
  BN_set_flags(secret_.get(), BN_FLG_CONSTTIME);
}

// `random_k` must be secret and fresh for each signature: two signatures of different hashes with
// one k give the private key away.
Signature PrivateKey::sign(const BigNum& hash, const BigNum& random_k) const {
  support::ForkWaitsFor in_library;  // the nonce's multiple, as from_secret
  const Curve& curve = public_key_->curve();
  const BigNum& n = curve.order();
  auto ctx = new_ctx();
  BigNum k;
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  if (!BN_nnmod(k.get(), random_k.get(), n.get(), ctx.get())) ssl_fail("BN_nnmod");
  // Tested after the reduction, so a k equal to n is refused too; zero has no inverse.
  if (k.is_zero()) throw support::RuntimeError("amazingly unlucky random number r");
  Owned<EC_POINT> p1(EC_POINT_new(curve.group()));
  if (!p1 || !EC_POINT_mul(curve.group(), p1.get(), k.get(), nullptr, nullptr, ctx.get()))
    ssl_fail("EC_POINT_mul");
  // k is now in 1 to n-1 and these curves have prime order, so the point cannot be infinity and
  // needs no test.
  Point p = affine(curve, p1.get(), ctx.get());
  Signature sig;
  if (!BN_nnmod(sig.r.get(), p.x.get(), n.get(), ctx.get())) ssl_fail("BN_nnmod");
  // With r at zero the secret would drop out of s.
  if (sig.r.is_zero()) throw support::RuntimeError("amazingly unlucky random number r");
  // s = k^-1 * (hash + (d * r mod n)) mod n
  BigNum kinv, t;
  // With n=7, k=3, d=2, r=6 and hash=4: the inverse of k is 5, d*r is 5, adding the hash gives 2,
  // and s = 5*2 mod 7 = 3. The hash may exceed n, as the addition reduces it.
  if (!BN_mod_inverse(kinv.get(), k.get(), n.get(), ctx.get()) ||
      !BN_mod_mul(t.get(), secret_.get(), sig.r.get(), n.get(), ctx.get()) ||
      !BN_mod_add(t.get(), t.get(), hash.get(), n.get(), ctx.get()) ||
      !BN_mod_mul(sig.s.get(), kinv.get(), t.get(), n.get(), ctx.get()))
    ssl_fail("sign");
  if (sig.s.is_zero()) throw support::RuntimeError("amazingly unlucky random number s");
  return sig;
}

Signature PrivateKey::sign_digest(std::span<const uint8_t> digest_le) const {
  // The digest's first byte is taken as the least significant; the verifying side must build its
  // number the same way.
  const BigNum h = BigNum::from_le(digest_le);
  const BigNum& n = curve().order();
  for (;;) {
    try {
      return sign(h, randrange(BigNum(1), n));
    } catch (const support::RuntimeError&) {
      // r or s came out 0: draw another nonce.
    }
  }
}

// ---- PEM

namespace {

// An EVP key on `curve` with public point `point` and, when given, the secret.
Owned<EVP_PKEY> ec_pkey(const Curve& curve, const PublicKey& point, const BigNum* secret) {
  support::ForkWaitsFor in_library;
  auto ctx = new_ctx();
  Owned<EC_POINT> q(make_ec_point(curve, point.point().x, point.point().y, ctx.get()));
  unsigned char* oct = nullptr;
  // The uncompressed form is a 04 byte, then x and y big-endian: 65 bytes on a 32-byte curve.
  size_t oct_len = EC_POINT_point2buf(curve.group(), q.get(), POINT_CONVERSION_UNCOMPRESSED, &oct, ctx.get());
  if (!oct_len) ssl_fail("EC_POINT_point2buf");
  std::unique_ptr<unsigned char, void (*)(void*)> oct_owner(oct, [](void* p) { OPENSSL_free(p); });

  Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  // The builder keeps references to the name, the secret and `oct`, so all must stay alive until
  // OSSL_PARAM_BLD_to_param copies them.
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.name, 0) ||
      (secret && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret->get())) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, oct, oct_len))
    ssl_fail("OSSL_PARAM_BLD");
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Owned<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw_key = nullptr;
  if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) <= 0 ||
      EVP_PKEY_fromdata(pctx.get(), &raw_key, secret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    ssl_fail("EVP_PKEY_fromdata");
  return Owned<EVP_PKEY>(raw_key);
}

}  // namespace

std::string private_key_pem(const Curve& curve, const BigNum& secret) {
  support::ForkWaitsFor in_library;
  // Refused before any multiplication: a secret of n or more would otherwise yield the same public
  // key as its remainder.
  if (secret.is_zero() || !(secret < curve.order()))
    throw support::ValueError("Invalid value for secexp, expected integer between 1 and order");
  auto pub = PublicKey::from_secret(curve, secret);
  Owned<EVP_PKEY> key = ec_pkey(curve, *pub, &secret);
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  // The traditional form is "BEGIN EC PRIVATE KEY", not PKCS#8. No cipher is passed, so the
  // returned text holds the secret in the clear.
  if (!bio || !PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
    ssl_fail("PEM_write_bio_PrivateKey_traditional");
  return bio_text(bio.get());
}

std::string public_key_pem(const PublicKey& pub) {
  support::ForkWaitsFor in_library;
  Owned<EVP_PKEY> key = ec_pkey(pub.curve(), pub, nullptr);
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PUBKEY(bio.get(), key.get())) ssl_fail("PEM_write_bio_PUBKEY");
  return bio_text(bio.get());
}

// ---- decodes kept for a scope

struct KeptDecodes {
  // The kind is part of the lookup, so a text read as a private key never answers for a read as a
  // public one.
  struct Entry {
    bool private_key;
    std::string text;
    Bytes value;
  };
  std::vector<Entry> entries;
  struct Proof {
    KeyProof proof;
    const Curve* curve;
    BigNum x, y, secret;
  };
  std::vector<Proof> proofs;

  // Texts and values can hold private keys, so both are wiped; the proofs' numbers are wiped by
  // BigNum's destructor.
  ~KeptDecodes() {
    for (Entry& e : entries) {
      OPENSSL_cleanse(e.text.data(), e.text.size());
      OPENSSL_cleanse(e.value.data(), e.value.size());
    }
  }
};

namespace {

// A command reads a handful of key files; beyond this many texts it decodes each read.
constexpr size_t kMaxKeptDecodes = 16;

// Borrowed from the outermost scope on this thread, which owns the object; null when there is
// none. Being per thread, it needs no lock.
thread_local KeptDecodes* t_kept = nullptr;
std::atomic<int64_t> g_decodes{0};
std::atomic<int64_t> g_proofs{0};

Bytes decode_private_pem(std::string_view pem) {
  support::ForkWaitsFor in_library;
  auto bio = mem_bio(pem);
  auto key = require_ec(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr),
                        "not a PEM EC private key");
  // Bits rounded up to bytes: 224 gives 28 and 256 gives 32. The fixed width keeps a secret's
  // leading zero bytes.
  size_t width = static_cast<size_t>(EVP_PKEY_get_bits(key.get()) + 7) / 8;
  return pkey_bn(key.get(), OSSL_PKEY_PARAM_PRIV_KEY).to_be(width);
}

Bytes decode_public_pem(std::string_view pem) {
  support::ForkWaitsFor in_library;
  auto bio = mem_bio(pem);
  auto key = require_ec(PEM_read_bio_PUBKEY(bio.get(), nullptr, no_password, nullptr),
                        "not a PEM EC public key");
  // Taken from the field prime and not from the coordinates, so a short x is padded and the result
  // always splits in the middle.
  size_t width = pkey_bn(key.get(), OSSL_PKEY_PARAM_EC_P).num_bytes();
  Bytes out = pkey_bn(key.get(), OSSL_PKEY_PARAM_EC_PUB_X).to_be(width);
  Bytes y = pkey_bn(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y).to_be(width);
  out.insert(out.end(), y.begin(), y.end());
  return out;
}

// What `decode` gives for `pem`, taken from the scope's kept decodes when the
// same text of the same kind was decoded in it before.
Bytes decoded(bool private_key, std::string_view pem, Bytes (*decode)(std::string_view)) {
  KeptDecodes* kept = t_kept;
  if (kept)
    for (const KeptDecodes::Entry& e : kept->entries)
      if (e.private_key == private_key && e.text == pem) return e.value;
  // A text that does not decode throws here, so it is neither counted nor kept and fails anew at
  // each read.
  Bytes value = decode(pem);
  g_decodes.fetch_add(1, std::memory_order_relaxed);
  // Once full, nothing is evicted: the first texts stay and later ones are decoded each time.
  if (kept && kept->entries.size() < kMaxKeptDecodes) kept->entries.push_back({private_key, std::string(pem), value});
  return value;
}

}  // namespace

Bytes read_private_key_pem(std::string_view pem) { return decoded(true, pem, decode_private_pem); }

Bytes read_public_key_pem(std::string_view pem) { return decoded(false, pem, decode_public_pem); }

// An inner scope leaves `kept_` empty, and its end therefore drops nothing.
KeyDecodeScope::KeyDecodeScope() {
  if (t_kept) return;  // an outer scope keeps them
  kept_ = std::make_unique<KeptDecodes>();
  t_kept = kept_.get();
}

KeyDecodeScope::~KeyDecodeScope() {
  // Runs before the member is destroyed, so the thread's pointer never outlives the object. The
  // scope must end on the thread that began it.
  if (kept_) t_kept = nullptr;
}

int64_t pem_decodes() { return g_decodes.load(std::memory_order_relaxed); }

// False only means that no proof is on record, not that the pair is wrong; the caller then has to
// do the check itself.
bool proven_in_scope(KeyProof proof, const PublicKey& pub, const BigNum& secret) {
  const KeptDecodes* kept = t_kept;
  if (!kept) return false;
  const Point& q = pub.point();
  return std::any_of(kept->proofs.begin(), kept->proofs.end(), [&](const KeptDecodes::Proof& p) {
    return p.proof == proof && p.curve == &pub.curve() && p.x == q.x && p.y == q.y && p.secret == secret;
  });
}

// To be called only after the check has succeeded, since nothing is verified here. The count rises
// even when no scope is open or the list is full.
void keep_proven(KeyProof proof, const PublicKey& pub, const BigNum& secret) {
  g_proofs.fetch_add(1, std::memory_order_relaxed);
  KeptDecodes* kept = t_kept;
  if (kept && kept->proofs.size() < kMaxKeptDecodes)
    kept->proofs.push_back({proof, &pub.curve(), pub.point().x, pub.point().y, secret});
}

int64_t key_proofs() { return g_proofs.load(std::memory_order_relaxed); }

}  // namespace kerrow

// Running totals over all threads; a caller measures a stretch of work by the difference between
// two reads.
int64_t flash_key_decodes() { return kerrow::pem_decodes(); }
int64_t flash_key_proofs() { return kerrow::key_proofs(); }
