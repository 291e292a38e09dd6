/*
 * Generates, loads and checks ECDSA key pairs kept in key files, and holds the pair installed last
 * as one process-wide state. The public entry points choose a curve and a key-file object and pass
 * them to the shared workers for combined files or file pairs. Each worker takes the operation
 * lock, draws a random scalar, then reads, creates or refuses key files; a load ends with a
 * self-test. Signing copies the installed key out under a second, briefly held lock. Read-back, C
 * source output, key compression, content checks and raw verification leave that state alone.
 * Numbers are passed as little-endian bytes.
 */
#include "keys/kerrow.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "common/tessary.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/pytext.h"
#include "support/process_lock.h"

namespace kerrow {

using support::py::fmt;

// Defined out of line so that the class has one home for its virtual table and type information in
// this library, which lets a catch in another module match the exception.
TestFailure::~TestFailure() = default;

namespace {

// The key state, one per process. `mutex` guards each rebinding and each
// read; `op_mutex` keeps whole generations and loads apart, so that the
// pubkey and privkey a reader sees always come from one operation.
struct StateBox {
  // Where both locks are needed, op_mutex is taken first and this one inside it, for a single
  // assignment or copy. Keep that order, and do no file or curve work under this lock, or readers
  // wait for it.
  support::ProcessMutex mutex;
  support::ProcessMutex op_mutex;
  KeyState state{BigNum(0x5eed), std::nullopt, false, nullptr, nullptr};
};

// The local static is built at first use, under the language's thread-safe initialization, so the
// BigNum inside does not depend on the start-up order of other globals.
StateBox& box() {
  static StateBox b;
  return b;
}

// Rebinds n, randrange and secret for `curve` and returns the new secret.
BigNum draw_state(const Curve& curve) {
  // The upper bound is exclusive, so the scalar lies in 1 to n-1. It is drawn before the lock is
  // taken. Callers draw before they look at any file, so a refused generation or a load from files
  // changes n and secret in the state as well.
  BigNum secret = randrange(BigNum(1), curve.order());
  std::lock_guard lock(box().mutex);
  box().state.n = curve.order();
  box().state.randrange = true;
  box().state.secret = secret;
  return secret;
}

// The old pointer is replaced under the lock, but a reader that copied it earlier still shares
// ownership, so its key stays alive until it lets go.
void set_pubkey(std::shared_ptr<const PublicKey> pub) {
  std::lock_guard lock(box().mutex);
  box().state.pubkey = std::move(pub);
}

void set_privkey(std::shared_ptr<const PrivateKey> priv) {
  std::lock_guard lock(box().mutex);
  box().state.privkey = std::move(priv);
}

// A slice clamped to the data, because subspan past the end is undefined. For 40 bytes, from 32
// and count 32 give the last 8; from 40 gives an empty span. Short keys therefore need their own
// width check.
std::span<const uint8_t> piece(std::span<const uint8_t> s, size_t from, size_t count) {
  if (from >= s.size()) return {};
  return s.subspan(from, std::min(count, s.size() - from));
}

// The two 32-byte halves of a key as %x texts, as the read-back lines show them.
std::pair<std::string, std::string> halves32(std::span<const uint8_t> key) {
  return {getint(piece(key, 0, 32)).hex(), getint(piece(key, 32, 32)).hex()};
}

// Installs a fresh pair from the drawn secret (no key file to read).
std::shared_ptr<const PrivateKey> install_random(const Curve& curve, const BigNum& secret) {
  // The public half is derived from the very scalar that becomes the private half, and both the
  // state and the private key share that one public object.
  auto pub = PublicKey::from_secret(curve, secret);
  set_pubkey(pub);
  auto priv = std::make_shared<const PrivateKey>(pub, secret);
  set_privkey(priv);
  return priv;
}

// Expects x then y, n bytes each. The width is checked before the slices are taken, since piece
// would quietly shorten them; the PublicKey constructor then refuses a point off the curve. Only a
// key that passes both reaches the state.
std::shared_ptr<const PublicKey> install_pubkey(const Curve& curve, std::span<const uint8_t> pubkey_bytes) {
  size_t n = curve.num_bytes;
  CheckKeyWidth(curve, pubkey_bytes.size(), 2 * n);
  auto pub = std::make_shared<const PublicKey>(curve, getint(piece(pubkey_bytes, 0, n)),
                                               getint(piece(pubkey_bytes, n, n)));
  set_pubkey(pub);
  return pub;
}

std::shared_ptr<const PrivateKey> install_privkey(std::shared_ptr<const PublicKey> pub,
                                                  std::span<const uint8_t> secretbytes) {
  // The width comes from the curve of the public key, so this must stay ahead of the move below,
  // which empties pub. The caller must pass a non-null pub.
  CheckKeyWidth(pub->curve(), secretbytes.size(), pub->curve().num_bytes);
  auto priv = std::make_shared<const PrivateKey>(std::move(pub), getint(secretbytes));
  set_privkey(priv);
  return priv;
}

// Sign-and-verify with random numbers; TestFailure when the pair does not
// hold. A pair that passed it in this command is not tested again.
void self_test(const PrivateKey& priv) {
  const PublicKey& pub = *priv.public_key();
  // Outside a KeyDecodeScope this is never true, so each load there runs the full test.
  if (proven_in_scope(KeyProof::SelfTest, pub, priv.secret_multiplier())) return;
  const BigNum& n = priv.curve().order();
  BigNum hash = randrange(BigNum(1), n);
  // Hash and nonce are separate draws from 1 to n-1, so neither is zero. If r or s came out as 0,
  // sign would throw its own RuntimeError instead of a TestFailure.
  Signature sig = priv.sign(hash, randrange(BigNum(1), n));
  if (!pub.verifies(hash, sig)) throw TestFailure("*** Demo verification failed.");
  // The hash is at least 1, so hash - 1 cannot go below zero and is a different number mod n. This
  // catches a verifier that accepts everything, which the first check alone would miss.
  if (pub.verifies(hash - 1, sig)) throw TestFailure("**** Demo verification failed to reject tampered hash.");
  // Recorded only after both checks passed; a failed pair has thrown by now and is tested again at
  // its next load.
  keep_proven(KeyProof::SelfTest, pub, priv.secret_multiplier());
}

// Holds op_mutex from the draw to the end of the self-test, so another load or generation cannot
// mix its halves with this one. A missing file is not an error here: a random pair is installed
// and a warning logged. Callers that need the key from disk go through ECCInit with
// files_required.
std::shared_ptr<const PrivateKey> load_union(const Curve& curve, const KeyFileClass& kf, const std::string& keyfile) {
  std::lock_guard op(box().op_mutex);
  BigNum secret = draw_state(curve);
  const auto& log = module_log();
  std::shared_ptr<const PrivateKey> priv;
  if (!support::path_exists(keyfile)) {
    priv = install_random(curve, secret);
    log.logWarn(fmt("ECCInit !!!!!warning key file %s doesnot exist!!!!!", keyfile));
    log.logWarn(fmt("ECCInit pubkey %s,%s", priv->public_key()->point().x.hex(), priv->public_key()->point().y.hex()));
  } else {
    Bytes pubkey_bytes = kf.GetPubKeyUnion(keyfile);
    const size_t n = curve.num_bytes;
    log.log(fmt("ECCInit key file %s ", keyfile));
    // Logged before the key is installed, so the coordinates are on record even when the width or
    // curve check below throws.
    log.log(fmt("ECCInit pubkey %s, %s", getint(piece(pubkey_bytes, 0, n)).hex(),
                getint(piece(pubkey_bytes, n, n)).hex()));
    auto pub = install_pubkey(curve, pubkey_bytes);
    priv = install_privkey(pub, kf.GetPrivKeyUnion(keyfile));
  }
  self_test(*priv);
  return priv;
}

// `detailed`: the General loader's extra log lines.
std::shared_ptr<const PrivateKey> load_pair(const Curve& curve, const KeyFileClass& kf, const std::string& privkeyfile,
                                            const std::string& pubkeyfile, bool detailed) {
  std::lock_guard op(box().op_mutex);
  BigNum secret = draw_state(curve);
  const auto& log = module_log();
  const size_t n = curve.num_bytes;
  std::shared_ptr<const PrivateKey> priv;
  // One missing file is enough to fall back to a random pair, because a half read from disk could
  // not match a freshly drawn other half. The file that does exist is then not read.
  if (!support::path_exists(privkeyfile) || !support::path_exists(pubkeyfile)) {
    priv = install_random(curve, secret);
    const Point& p = priv->public_key()->point();
    log.logWarn(fmt("ECCInit !!!!!warning key file %s doesnot exist!!!!!", privkeyfile));
    log.logWarn(fmt("ECCInit pubkey %s,%s", p.x.hex(), p.y.hex()));
    if (detailed)
      log.log(fmt("ECCInit pubkey  (bytes):x->%s, %s", bytes_to_hexstring(p.x.to_le(n)),
                  bytes_to_hexstring(p.y.to_le(n))));
  } else {
    Bytes pubkey_bytes = kf.GetPubKeyFromFile(pubkeyfile);
    std::string x = getint(piece(pubkey_bytes, 0, n)).hex(), y = getint(piece(pubkey_bytes, n, n)).hex();
    log.log(fmt("ECCInit key file %s %s", privkeyfile, pubkeyfile));
    if (detailed) {
      log.log(fmt("ECCInit pubkey (int, be) %s, %s", x, y));
      log.log(fmt("ECCInit pubkey num_bytes:->%d", n));
      log.log(fmt("ECCInit pubkey (bytes, le):->%s, %s", bytes_to_hexstring(piece(pubkey_bytes, 0, n)),
                  bytes_to_hexstring(piece(pubkey_bytes, n, n))));
    } else {
      log.log(fmt("ECCInit pubkey %s, %s", x, y));
    }
    auto pub = install_pubkey(curve, pubkey_bytes);
    priv = install_privkey(pub, kf.GetPrivKeyFromFile(privkeyfile));
  }
  self_test(*priv);
  return priv;
}

// Refuses to overwrite: an existing file gives false, and the installed pair stays as it was.
// Otherwise one scalar yields both the file contents and the installed pair.
bool gen_union(const Curve& curve, const std::string& keyfile) {
  std::lock_guard op(box().op_mutex);
  BigNum secret = draw_state(curve);
  const auto& log = module_log();
  if (support::path_exists(keyfile)) {
    log.logError(fmt("GenKey keyfile %s exists, generated failed, please rename it", keyfile));
    return false;
  }
  auto pub = PublicKey::from_secret(curve, secret);
  Bytes data = pub->raw();
  // The combined data is x, y, d, each little-endian at the curve's width: with 32-byte numbers,
  // 96 bytes with d starting at byte 64. to_le zero-fills, so a small scalar keeps its full width.
  Bytes d = secret.to_le(curve.num_bytes);
  data.insert(data.end(), d.begin(), d.end());
  // Written before the two set calls, so if the write throws, the previously installed pair is
  // still in place.
  write_private_key_file(keyfile, data);
  set_pubkey(pub);
  set_privkey(std::make_shared<const PrivateKey>(pub, secret));
  log.log(fmt("GenKey pubkey %s,%s", pub->point().x.hex(), pub->point().y.hex()));
  log.log(fmt("GenKey keyfile %s generated", keyfile));
  return true;
}

bool gen_pair(const Curve& curve, const KeyFileClass& kf, const std::string& privkeyfile,
              const std::string& pubkeyfile) {
  std::lock_guard op(box().op_mutex);
  BigNum secret = draw_state(curve);
  const auto& log = module_log();
  // Remembers a private key file in the way without returning yet, so that both names are checked.
  // If both files exist, both errors are logged; if only the private one does, the return after
  // the second check refuses. Nothing is written or installed in either case.
  bool filecorrupt = false;
  if (support::path_exists(privkeyfile)) {
    log.logError(fmt("GenKey privkeyfile %s exists, generated failed, please rename it", privkeyfile));
    filecorrupt = true;
  }
  if (support::path_exists(pubkeyfile)) {
    log.logError(fmt("GenKey pubkeyfile %s exists, generated failed, please rename it", pubkeyfile));
    return false;
  }
  if (filecorrupt) return false;
  auto pub = PublicKey::from_secret(curve, secret);
  auto priv = std::make_shared<const PrivateKey>(pub, secret);
  set_pubkey(pub);
  set_privkey(priv);
  log.log(fmt("GenKey pubkey %s,%s", pub->point().x.hex(), pub->point().y.hex()));
  kf.GenPrivKeyFile(privkeyfile, *priv);
  kf.GenPubKeyFile(pubkeyfile, *pub);
  return true;
}

// Callers test that the file exists first. The bytes are returned as the reader gave them, without
// a width or curve check; the hex halves serve the log only.
std::optional<Bytes> read_pubkey(const args::Configuration& args, const KeyFileClass& kf, const std::string& keyfile) {
  Bytes key = args.use_key_union == 1 ? kf.GetPubKeyUnion(keyfile) : kf.GetPubKeyFromFile(keyfile);
  auto [x, y] = halves32(key);
  module_log().log(fmt("GetPubkey from keyfile:%s, %s, %s", keyfile, x, y));
  return key;
}

}  // namespace

// Throws before any slicing or arithmetic takes place. A public key is wanted at 2 * num_bytes and
// a private one at num_bytes, so with 32-byte numbers these are 64 and 32.
void CheckKeyWidth(const Curve& curve, size_t got, size_t want) {
  if (got != want)
    throw support::ValueError(fmt("key of %d bytes, the configured curve needs %d (%d-byte numbers)",
                                  static_cast<int64_t>(got), static_cast<int64_t>(want),
                                  static_cast<int64_t>(curve.num_bytes)));
}

// ---- state

KeyState key_state() {
  // The returned copy is built before the lock is released. Its numbers are separate copies, while
  // the key pointers share the immutable key objects.
  std::lock_guard lock(box().mutex);
  return box().state;
}

std::shared_ptr<const PrivateKey> loaded_signing_key() {
  std::lock_guard lock(box().mutex);
  return box().state.privkey;
}

Signature sign_with_loaded_key(std::span<const uint8_t> digest_le) {
  // Works on its own shared pointer, so signing runs without the lock, and a load that replaces
  // the key meanwhile can neither free it nor change it halfway.
  auto key = loaded_signing_key();
  if (!key) throw support::RuntimeError("no signing key is loaded");
  return key->sign_digest(digest_le);
}

// ---- byte helpers

BigNum getint(std::span<const uint8_t> data) { return BigNum::from_le(data); }

std::string bytes_to_hexstring(std::span<const uint8_t> s) { return support::to_hex(s); }

// One object for the functions fixed to secp256k1. The General functions build their own for each
// call, so set_pemfiletype there never alters this shared one.
KeyFileClass& tKeyFileCls() {
  static KeyFileClass shared("curve_256");
  return shared;
}

// ---- generation and read-back

void GenKeyUnion(const std::string& keyfile) { gen_union(secp256k1(), keyfile); }

bool GenKeyUnionGeneral(const args::Configuration& args, const std::string& keyfile) {
  return gen_union(curve_for(args.curve_type), keyfile);
}

void GenKeyPair(const std::string& privkeyfile, const std::string& pubkeyfile) {
  gen_pair(secp256k1(), tKeyFileCls(), privkeyfile, pubkeyfile);
}

bool GenKeyPairGeneral(const args::Configuration& args, const std::string& privkeyfile, const std::string& pubkeyfile) {
  const Curve& curve = curve_for(args.curve_type);
  KeyFileClass kf(args.curve_type);
  if (args.pemfiletype_str == "raw_pem") {
    kf.set_pemfiletype(0);
    module_log().log("GenKeyPairGeneral pemfiletype_str raw_pem");
  }
  return gen_pair(curve, kf, privkeyfile, pubkeyfile);
}

std::optional<Bytes> GetPubkey(const args::Configuration& args, const std::string& keyfile) {
  if (!support::path_exists(keyfile)) return std::nullopt;
  return read_pubkey(args, tKeyFileCls(), keyfile);
}

std::optional<Bytes> GetPubkeyGeneral(const args::Configuration& args, const std::string& keyfile) {
  // Called only for its exception: an unknown curve_type raises ValueError before the file is
  // looked for. The returned curve is not needed.
  curve_for(args.curve_type);
  module_log().log(fmt("GetPubkeyGeneral %s entry ", args.curve_type));
  KeyFileClass kf(args.curve_type);
  if (!support::path_exists(keyfile)) {
    module_log().logWarn(fmt("GetPubkeyGeneral keyfile not exist:%s ", keyfile));
    return std::nullopt;
  }
  return read_pubkey(args, kf, keyfile);
}

// ---- C source

int64_t GenKeyCSrcFile(const args::Args& args) {
  curve_for(args.curve_type);
  KeyFileClass kf(args.curve_type);
  const auto& log = module_log();
  std::string path;
  // An absent and an empty input both mean the configured default file. A missing input file is
  // reported on the console and in the log, a missing default only in the log.
  if (args.input && !args.input->empty()) {
    path = *args.input;
    if (!support::path_exists(path)) {
      std::string msg = fmt("GetPubkey from keyfile:%s failed", path);
      support::print_out(msg);
      log.logError(msg);
      return tessary::FileNotExistErr;
    }
  } else {
    path = args.use_key_union == 1 ? args.keyfile : args.pubkeyfile;
    log.logWarn(fmt("GetPubkey default keyfile is used:%s ", path));
  }
  if (!support::path_exists(path)) {
    log.log(fmt("GetPubkey from keyfile:%s failed", path));
    return tessary::FileNotExistErr;
  }
  Bytes key = args.use_key_union != 0 ? kf.GetPubKeyUnion(path) : kf.GetPubKeyFromFile(path);
  auto [x, y] = halves32(key);
  log.log(fmt("GetPubkey from keyfile:%s ", path));
  log.log(fmt("GetPubkey:%s, %s", x, y));

  std::string text = "unsigned char gVerifyPubKey[] = {\n";
  for (size_t idx = 0; idx < key.size(); ++idx) {
    text += fmt("0x%x", key[idx]);
    // Leaves before the comma, so the last byte has none. Five bytes 1 to 5 give
    // "0x1,0x2,0x3,0x4,", a new line, then "0x5"; the closing text supplies the last line break.
    if (idx + 1 == key.size()) break;
    text += ",";
    if ((idx + 1) % 4 == 0) text += "\n";
  }
  text += "\n};\n";
  support::write_file_kept(args.output, support::to_bytes(text));
  log.log(fmt("Generate key c source file %s from keyfile success:%s ", args.output, path));
  return 0;
}

// ---- compressed keys

Bytes compress_pubk_ecdsa256k1(std::span<const uint8_t> public_key) {
  auto x_bytes = piece(public_key, 0, 32);
  auto y_bytes = piece(public_key, 32, public_key.size());
  support::ByteWriter out(1 + x_bytes.size());
  // y is little-endian, so its first byte holds the lowest bit: a first byte of 0x0b is odd and
  // gives prefix 0x03, 0x0a gives 0x02. x is copied as it stands, little-endian too, where the SEC
  // 1 form has it big-endian.
  out.u8(!y_bytes.empty() && (y_bytes[0] & 1) ? 0x03 : 0x02).bytes(x_bytes);
  return out.take();
}

// Recovers y from x and the parity prefix, and returns x then y as 64 little-endian bytes, the
// layout compress_pubk_ecdsa256k1 takes.
Bytes decompress_pubk_ecdsa256k1(std::span<const uint8_t> compressed_pubkey) {
  if (compressed_pubkey.size() != 33) {
    module_log().logError("decompress_pubk_ecdsa256k1 failed, compressed_pubkey lenth not match ");
    throw support::ValueError("compressed_pubkey lenth not match");
  }
  const Curve& curve = secp256k1();
  uint8_t prefix = compressed_pubkey[0];
  auto x_bytes = compressed_pubkey.subspan(1, 32);
  BigNum x = BigNum::from_le(x_bytes);
  const BigNum& p = curve.p();
  std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
  // y^2 = ((x^3 mod p) + a*x + b) mod p; y = y^2 ^ ((p+1)/4) mod p, since p = 3 mod 4.
  BigNum three(3), x3, ax, y_squared, e(p), y;
  // Each OpenSSL call returns 0 on failure, so the chain stops at the first one and a null ctx is
  // never used. e starts as a copy of p, which leaves the curve's own p unchanged. In small
  // numbers, p = 7 gives e = (7+1)/4 = 2, and for y^2 = 2 the root is 2^2 = 4, as 16 mod 7 = 2.
  bool ok = ctx && BN_mod_exp(x3.get(), x.get(), three.get(), p.get(), ctx.get()) &&
            BN_mul(ax.get(), curve.a().get(), x.get(), ctx.get()) && BN_add(y_squared.get(), x3.get(), ax.get()) &&
            BN_add(y_squared.get(), y_squared.get(), curve.b().get()) &&
            BN_nnmod(y_squared.get(), y_squared.get(), p.get(), ctx.get()) && BN_add_word(e.get(), 1) &&
            BN_rshift(e.get(), e.get(), 2) && BN_mod_exp(y.get(), y_squared.get(), e.get(), p.get(), ctx.get());
  if (!ok) throw support::RuntimeError("decompress_pubk_ecdsa256k1: arithmetic failed");
  // The two roots are y and p - y. As p is odd, one is even and the other odd (for p = 7, 4 and
  // 3), so the parity in the prefix picks exactly one.
  if ((prefix == 2 && y.is_odd()) || (prefix == 3 && !y.is_odd())) {
    if (!BN_sub(y.get(), p.get(), y.get())) throw support::RuntimeError("BN_sub failed");
  }
  // The power yields a number even when y^2 has no root, so this check is what rejects such an x.
  // With p = 7 and y^2 = 3, it gives 3^2 mod 7 = 2, but 2^2 = 4 is not 3.
  if (!curve.contains_point(x, y)) throw support::ValueError("compressed_pubkey has no point on secp256k1");
  Bytes out(x_bytes.begin(), x_bytes.end());
  Bytes yb = y.to_le(32);
  out.insert(out.end(), yb.begin(), yb.end());
  return out;
}

// ---- loading

std::shared_ptr<const PrivateKey> ECCInitUnion(const std::string& keyfile) {
  return load_union(secp256k1(), tKeyFileCls(), keyfile);
}

std::shared_ptr<const PrivateKey> ECCInitPair(const std::string& privkeyfile, const std::string& pubkeyfile) {
  return load_pair(secp256k1(), tKeyFileCls(), privkeyfile, pubkeyfile, false);
}

std::shared_ptr<const PrivateKey> ECCInitUnionGeneral(const args::Configuration& args, const std::string& keyfile) {
  const Curve& curve = curve_for(args.curve_type);
  KeyFileClass kf(args.curve_type);
  if (args.pemfiletype_str == "raw_pem") {
    kf.set_pemfiletype(0);
    module_log().log("ECCInitUnionGeneral pemfiletype_str raw_pem");
  }
  return load_union(curve, kf, keyfile);
}

std::shared_ptr<const PrivateKey> ECCInitPairGeneral(const args::Configuration& args, const std::string& privkeyfile,
                                                     const std::string& pubkeyfile) {
  const Curve& curve = curve_for(args.curve_type);
  KeyFileClass kf(args.curve_type);
  return load_pair(curve, kf, privkeyfile, pubkeyfile, true);
}

// The private file comes first, then the public one; a combined key has a single name. Any keytype
// but "blkey" selects the application key here, whereas ECCInit rejects unknown names.
std::vector<std::string> SigningKeyFiles(const args::Configuration& args, const std::string& keytype) {
  const bool bl = keytype == "blkey";
  if (args.use_key_union != 0) return {bl ? args.keyfilebl : args.keyfile};
  return {bl ? args.privkeyfilebl : args.privkeyfile, bl ? args.pubkeyfilebl : args.pubkeyfile};
}

std::shared_ptr<const PrivateKey> ECCInit(const args::Configuration& args, const std::string& keytype, bool files_required) {
  bool bl = keytype == "blkey";
  // Checked first, because the choices below would treat every other text as "appkey".
  if (!bl && keytype != "appkey") throw support::ValueError(fmt("keytype %s not match ", keytype));
  if (files_required) {
    // A key whose files were found must come from them, never a random one.
    for (const auto& f : SigningKeyFiles(args, keytype))
      if (!support::is_regular_file(f)) support::throw_os_error(ENOENT, f);
  }
  if (args.use_key_union != 0) return ECCInitUnionGeneral(args, bl ? args.keyfilebl : args.keyfile);
  return bl ? ECCInitPairGeneral(args, args.privkeyfilebl, args.pubkeyfilebl)
            : ECCInitPairGeneral(args, args.privkeyfile, args.pubkeyfile);
}

// ---- content checks

namespace {

// The public key of `pubkey_bytes` on `curve`: ValueError for a wrong width
// or a point off the curve.
std::shared_ptr<const PublicKey> public_of(const Curve& curve, std::span<const uint8_t> pubkey_bytes) {
  // Does the same checks as install_pubkey but sets nothing in the key state, which lets the
  // content checks run beside a loaded key.
  const size_t n = curve.num_bytes;
  CheckKeyWidth(curve, pubkey_bytes.size(), 2 * n);
  return std::make_shared<const PublicKey>(curve, getint(piece(pubkey_bytes, 0, n)), getint(piece(pubkey_bytes, n, n)));
}

}  // namespace

// Repeats the loader's reading steps without installing. Exceptions from the curve lookup, the
// readers and the width checks become the returned text, so a caller gets a reason instead of a
// throw.
std::optional<std::string> SigningKeyContentFault(const args::Configuration& args, const std::string& keytype) {
  const bool bl = keytype == "blkey";
  const bool combined = args.use_key_union != 0;
  const std::string& keyfile = bl ? args.keyfilebl : args.keyfile;
  const std::string& privfile = bl ? args.privkeyfilebl : args.privkeyfile;
  const std::string& pubfile = bl ? args.pubkeyfilebl : args.pubkeyfile;
  const std::string names = combined ? fmt("key file %s", keyfile) : fmt("key files %s and %s", privfile, pubfile);
  try {
    const Curve& curve = curve_for(args.curve_type);
    KeyFileClass kf(args.curve_type);
    // Follows the loaders: ECCInitUnionGeneral applies raw_pem, while ECCInitPairGeneral does not
    // look at it. A change there has to be made here as well, or the check judges a different
    // reading than the load.
    if (combined && args.pemfiletype_str == "raw_pem") kf.set_pemfiletype(0);
    auto pub = public_of(curve, combined ? kf.GetPubKeyUnion(keyfile) : kf.GetPubKeyFromFile(pubfile));
    const Bytes secret = combined ? kf.GetPrivKeyUnion(keyfile) : kf.GetPrivKeyFromFile(privfile);
    CheckKeyWidth(curve, secret.size(), curve.num_bytes);
    const BigNum d = getint(secret);
    // Has to precede the derivation below: 0 and n itself are both refused, leaving 1 to n-1.
    if (d.is_zero() || !(d < curve.order())) return names + " hold a private key outside the curve's order";
    // This proof is kept apart from the self-test's, so a pass here does not let a later load skip
    // its sign-and-verify run.
    if (!proven_in_scope(KeyProof::Derived, *pub, d)) {
      const auto derived = PublicKey::from_secret(curve, d);
      if (!(derived->point().x == pub->point().x) || !(derived->point().y == pub->point().y))
        return names + " hold a private and a public key that are no pair";
      keep_proven(KeyProof::Derived, *pub, d);
    }
  } catch (const std::exception& e) {
    return fmt("%s unreadable as a %s key: %s", names, args.curve_type, e.what());
  }
  return std::nullopt;
}

std::optional<std::string> PubKeyContentFault(const args::Configuration& args, const std::string& keyfile) {
  try {
    const Curve& curve = curve_for(args.curve_type);
    KeyFileClass kf(args.curve_type);
    // The key itself is dropped; what counts is whether reading or building it throws.
    public_of(curve, args.use_key_union == 1 ? kf.GetPubKeyUnion(keyfile) : kf.GetPubKeyFromFile(keyfile));
  } catch (const std::exception& e) {
    return fmt("key file %s unreadable as a %s public key: %s", keyfile, args.curve_type, e.what());
  }
  return std::nullopt;
}

// ---- verification

std::optional<Signature> bytes_to_signature_raw(const std::string& curve_type,
                                                std::span<const uint8_t> signature_bytes) {
  const auto& log = module_log();
  // find_curve gives null for an unknown name, so this function reports it as nullopt and a log
  // line, where curve_for would throw.
  const Curve* curve = find_curve(curve_type);
  if (!curve) {
    log.logError(fmt("bytes_to_signature_raw fail, curve_type %s invalid", curve_type));
    return std::nullopt;
  }
  const size_t half_len = curve->num_bytes;
  if (signature_bytes.size() != 2 * half_len) {
    log.logError(fmt("bytes_to_signature_raw fail, expect len %d, sign_len %d", 2 * half_len, signature_bytes.size()));
    return std::nullopt;
  }
  Signature sig{BigNum::from_le(signature_bytes.first(half_len)), BigNum::from_le(signature_bytes.subspan(half_len))};
  const BigNum one(1);
  // Both values must lie in 1 to n-1. Zero has no inverse mod n, which verification needs for s,
  // and values of n or above would be second spellings of smaller ones.
  if (one <= sig.r && sig.r < curve->order() && one <= sig.s && sig.s < curve->order()) {
    log.logDebug(fmt("bytes_to_signature_raw suc, r:%s, s:%s", sig.r.hex(), sig.s.hex()));
    return sig;
  }
  log.logError("bytes_to_signature_raw fail, r or s over range (1 ~ order_val)");
  return std::nullopt;
}

int64_t ECCRawVerifySign(const std::string& curve_type, std::span<const uint8_t> pubkey_bytes,
                         std::span<const uint8_t> hash_bytes, std::span<const uint8_t> sign_bytes) {
  // An unknown curve_type throws ValueError here, while a bad point, a malformed signature and a
  // mismatch come back as ParameterError.
  const Curve& curve = curve_for(curve_type);
  const auto& log = module_log();
  const size_t n = curve.num_bytes;
  auto x_bytes = piece(pubkey_bytes, 0, n), y_bytes = piece(pubkey_bytes, n, n);
  log.log(fmt("ECCRawVerifySign pubkey num_bytes:->%d", n));
  log.logDebug(
      fmt("ECCRawVerifySign pubkey (bytes, le):->%s, %s", bytes_to_hexstring(x_bytes), bytes_to_hexstring(y_bytes)));
  BigNum x = getint(x_bytes), y = getint(y_bytes);
  log.logDebug(fmt("ECCRawVerifySign test print, x:%s, y:%s", x.hex(), y.hex()));
  // A coordinate of p or above is refused like a point off the curve.
  if (!(x < curve.p()) || !(y < curve.p()) || !curve.contains_point(x, y)) {
    log.logError("ECCRawVerifySign point invalid");
    return tessary::ParameterError;
  }
  PublicKey pub(curve, std::move(x), std::move(y));
  auto sig = bytes_to_signature_raw(curve_type, sign_bytes);
  if (!sig) {
    log.logError("ECCRawVerifySign fail");
    return tessary::ParameterError;
  }
  if (pub.verifies(getint(hash_bytes), *sig)) {
    log.log("ECCRawVerifySign success");
    return 0;
  }
  log.logError("ECCRawVerifySign fail");
  return tessary::ParameterError;
}

}  // namespace kerrow
