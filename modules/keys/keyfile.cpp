/*
 * Reads and writes elliptic-curve key files, raw or PEM, and hands keys to callers as
 * little-endian bytes either way. Reads pass through one size-limited reader; the raw and union
 * readers then check the exact length and cut out their slice, while the PEM readers parse the
 * text and reverse the big-endian numbers. The combined readers and writers pick PEM or raw from
 * the object's file type setting, so that setting must be the same when a pair is written and read
 * back. Private keys leave through one create-only helper.
 */
#include "keys/keyfile.h"

#include <algorithm>

#include "support/digest.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/pytext.h"

namespace kerrow {

using support::py::fmt;

namespace {

// The first argument is taken by value, so a temporary passed in is extended in place and
// returned.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Turns a big-endian number into little-endian or back: 01 02 03 becomes 03 02 01.
Bytes reversed(std::span<const uint8_t> s) { return Bytes(s.rbegin(), s.rend()); }

// Clamps instead of failing: from 40 bytes, piece(s, 32, 32) gives the last 8, and a start at or
// past the end gives an empty span. The result views the input, which must outlive it.
std::span<const uint8_t> piece(std::span<const uint8_t> s, size_t from, size_t count) {
  if (from >= s.size()) return {};
  return s.subspan(from, std::min(count, s.size() - from));
}

}  // namespace

// The static shared pointer is filled on the first call and keeps the channel alive, so the
// returned reference stays valid between calls.
const ventry::Channel& module_log() {
  static const std::shared_ptr<ventry::Channel> channel = ventry::LogMgr().ModLog("");
  return *channel;
}

// The raw and the PEM private key writers both come through here, so the two forms share one
// creation rule and mode.
void write_private_key_file(const std::string& path, std::span<const uint8_t> data) {
  support::create_exclusive(path, data, 0600);
}

// Keeps a pointer to the curve that curve_for returns, not a copy, so that curve has to outlive
// this object.
KeyFileClass::KeyFileClass(const std::string& curve_type) : curve_(&curve_for(curve_type)) {}

std::optional<int64_t> KeyFileClass::testfile() const {
  if (!has_testfile_.load()) return std::nullopt;
  return testfile_.load();
}

// The value is stored before the flag, so a reader that sees a first setting turn the flag on also
// finds its value.
void KeyFileClass::set_testfile(std::optional<int64_t> v) {
  testfile_.store(v.value_or(0));
  has_testfile_.store(v.has_value());
}

// Only a test value of exactly 1 selects set_fname; unset, 0 or 2 keep org_fname.
std::string KeyFileClass::SetTestFile(const std::string& org_fname, const std::string& set_fname) const {
  auto t = testfile();
  return t && *t == 1 ? set_fname : org_fname;
}

// The first fault found wins, and the size is asked for only once the path is known to be a
// regular file. The answer holds for this moment only; read_key_file checks the size limit again
// on the bytes it gets.
std::optional<std::string> KeyFileFault(const std::string& path) {
  if (!support::path_exists(path)) return std::string("does not exist");
  if (!support::is_regular_file(path)) return std::string("is not a regular file");
  const uint64_t size = support::file_size(path);
  if (size == 0) return std::string("is empty");
  if (size > kMaxKeyFileSize) return fmt("is larger than %d bytes", static_cast<int64_t>(kMaxKeyFileSize));
  return std::nullopt;
}

namespace {

// A key file's bytes: a regular file only, never more than the bound.
Bytes read_key_file(const std::string& path) {
  // One byte more than the limit is requested so that an oversized file shows itself: 65536 bytes
  // pass, 65537 are refused.
  Bytes data = support::read_file(path, kMaxKeyFileSize + 1);
  if (data.size() > kMaxKeyFileSize)
    throw support::ValueError(
        fmt("key file %s is larger than %d bytes", path, static_cast<int64_t>(kMaxKeyFileSize)));
  return data;
}

std::string read_key_text(const std::string& path) {
  Bytes b = read_key_file(path);
  return std::string(b.begin(), b.end());
}

}  // namespace

// A failed read is swallowed and leaves the digest empty, but the entry is still added, so the
// result has one entry per path. An empty file that can be read gets a digest here, although
// KeyFileFault rejects it.
KeyFileContents KeyFileContentsOf(const std::vector<std::string>& paths) {
  KeyFileContents out;
  for (const std::string& path : paths) {
    std::optional<Bytes> digest;
    try {
      digest = support::sha256(read_key_file(path));
    } catch (const std::exception&) {
    }
    out.push_back({path, std::move(digest)});
  }
  return out;
}

// The length check comes first because the slice below has no bounds check of its own. Callers
// must keep offset + count within the smallest size they list. With N = 32 the union private
// reader passes offset 64, count 32 and size 96, and so takes bytes 64 to 95.
Bytes KeyFileClass::read_exact(const std::string& path, size_t offset, size_t count,
                               std::initializer_list<size_t> sizes) const {
  Bytes data = read_key_file(path);
  if (std::find(sizes.begin(), sizes.end(), data.size()) == sizes.end()) {
    std::string expect;
    for (size_t s : sizes) expect += (expect.empty() ? "" : " or ") + std::to_string(s);
    throw support::ValueError(
        fmt("key file %s holds %d bytes, expected %s", path, static_cast<int64_t>(data.size()), expect));
  }
  return Bytes(data.begin() + static_cast<ptrdiff_t>(offset),
               data.begin() + static_cast<ptrdiff_t>(offset + count));
}

Bytes KeyFileClass::GetPrivKeyUnion(const std::string& keyfilesel) const {
  size_t n = num_bytes();
  return read_exact(keyfilesel, 2 * n, n, {3 * n});
}

// Union and raw public files both begin with x and y, so offset 0 serves either length.
Bytes KeyFileClass::GetPubKeyUnion(const std::string& keyfilesel) const {
  size_t n = num_bytes();
  return read_exact(keyfilesel, 0, 2 * n, {3 * n, 2 * n});
}

Bytes KeyFileClass::GetPrivKeyFromRawFile(const std::string& keyfile) const {
  return read_exact(keyfile, 0, num_bytes(), {num_bytes()});
}

Bytes KeyFileClass::GetPubKeyFromRawFile(const std::string& keyfile) const {
  size_t n = num_bytes();
  Bytes key = read_exact(keyfile, 0, 2 * n, {2 * n});
  module_log().log(fmt("GetPubKeyFromRawFile pubkey %s, %s", BigNum::from_le(piece(key, 0, n)).hex(),
                       BigNum::from_le(piece(key, n, n)).hex()));
  return key;
}

// The PEM parser's big-endian number is reversed to give the same byte order as the raw reader.
Bytes KeyFileClass::GetPrivKeyFromPemFile(const std::string& keyfile) const {
  return reversed(read_private_key_pem(read_key_text(keyfile)));
}

Bytes KeyFileClass::GetPubKeyFromPemFile(const std::string& keyfile) const {
  Bytes be = read_public_key_pem(read_key_text(keyfile));
  size_t n = num_bytes();
  // Each coordinate is reversed on its own; reversing the whole buffer would also swap x and y.
  // With n = 2, 01 02 03 04 becomes 02 01 04 03.
  Bytes key = concat(reversed(piece(be, 0, n)), reversed(piece(be, n, n)));
  module_log().log(fmt("GetPubKeyFromPemFile  num_bytes:->%d", n));
  module_log().log(fmt("GetPubKeyFromPemFile  (bytes, le):->%s, %s", support::to_hex(piece(key, 0, n)),
                       support::to_hex(piece(key, n, n))));
  return key;
}

Bytes KeyFileClass::GetPrivKeyFromFile(const std::string& keyfile) const {
  return pemfiletype() == 1 ? GetPrivKeyFromPemFile(keyfile) : GetPrivKeyFromRawFile(keyfile);
}

Bytes KeyFileClass::GetPubKeyFromFile(const std::string& keyfile) const {
  return pemfiletype() == 1 ? GetPubKeyFromPemFile(keyfile) : GetPubKeyFromRawFile(keyfile);
}

void KeyFileClass::GenPrivKeyRawFile(const std::string& keyfile, const PrivateKey& private_key) const {
  // Writing the number at the full curve width keeps leading zeros, which the raw reader's exact
  // length check depends on.
  write_private_key_file(keyfile, private_key.secret_multiplier().to_le(num_bytes()));
  module_log().log(fmt("GenKey keyfile %s generated", keyfile));
}

void KeyFileClass::GenPubKeyRawFile(const std::string& keyfile, const PublicKey& public_key) const {
  const Point& p = public_key.point();
  Bytes data = concat(p.x.to_le(num_bytes()), p.y.to_le(num_bytes()));
  module_log().log(fmt("GenPubKeyRaw (int):%s, %s", p.x.hex(), p.y.hex()));
  support::write_file_kept(keyfile, data, support::AtLink::Follow);
  module_log().log(fmt("GenKey keyfile %s generated", keyfile));
}

void KeyFileClass::GenPrivKeyPemFile(const std::string& keyfile, const PrivateKey& private_key) const {
  std::string pem = private_key_pem(curve(), private_key.secret_multiplier());
  write_private_key_file(keyfile, support::to_bytes(pem));
  module_log().log(fmt("GenKey keyfile %s generated", keyfile));
}

void KeyFileClass::GenPubKeyPemFile(const std::string& keyfile, const PublicKey& public_key) const {
  const Point& p = public_key.point();
  size_t n = num_bytes();
  module_log().log(fmt("GenPubKeyPem (int):%s, %s", p.x.hex(), p.y.hex()));
  Bytes x_le = p.x.to_le(n), y_le = p.y.to_le(n);
  module_log().log(fmt("GenPubKeyPem  num_bytes:->%d", n));
  module_log().log(fmt("GenPubKeyPem  (bytes, le):->%s, %s", support::to_hex(x_le), support::to_hex(y_le)));
  std::string pem;
  // The PEM text is complete before the file is touched, so a key that cannot be encoded leaves an
  // existing file as it was. The error is logged and passed on to the caller.
  try {
    // The key as a point of this instance's curve.
    pem = public_key_pem(PublicKey(curve(), p.x, p.y));
  } catch (const support::HostError&) {
    module_log().logError("GenPubKeyPem except");
    throw;
  }
  support::write_file_kept(keyfile, support::to_bytes(pem), support::AtLink::Follow);
  module_log().log(fmt("GenKey keyfile %s generated", keyfile));
}

void KeyFileClass::GenPrivKeyFile(const std::string& keyfile, const PrivateKey& private_key) const {
  if (pemfiletype() == 1)
    GenPrivKeyPemFile(keyfile, private_key);
  else
    GenPrivKeyRawFile(keyfile, private_key);
}

void KeyFileClass::GenPubKeyFile(const std::string& keyfile, const PublicKey& public_key) const {
  if (pemfiletype() == 1)
    GenPubKeyPemFile(keyfile, public_key);
  else
    GenPubKeyRawFile(keyfile, public_key);
}

}  // namespace kerrow
