// ImageInfo: the body check at load time and the hash and signature checks
// of secure download. They only read the descriptor.
#include <fcntl.h>
#include <unistd.h>

#include "image/image_info.h"
#include "image/image_io.h"
#include "keys/kerrow.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pytext.h"

namespace image {
namespace {

using support::py::fmt;

// Gate shared by the ExtHd checks and VerifyPflxImgHdBodyMergeTp: unless the setting is exactly 1
// they return 0 at once, so a 0 from them can also mean that the check did not apply.
bool ext_head(const args::Configuration& args) { return args.extern_sec_head_used == 1; }

// The count is clamped because std::span::first is undefined for more elements than the span
// holds; a shorter input is passed on at its own length.
std::span<const uint8_t> first(std::span<const uint8_t> b, size_t n) { return b.first(std::min(n, b.size())); }

// Signature of the stored body hash against a caller's key: only the curve's
// width of each number is read with P-224.
int64_t raw_verify(int64_t is224, std::span<const uint8_t> pubkey, std::span<const uint8_t> hash,
                   std::span<const uint8_t> sign) {
  // P-224 numbers take 28 bytes, so the key and the signature, two numbers each, take 56. Cutting
  // the hash to 28 drops the four zero bytes that WidenSha appends.
  if (is224 == 1) return kerrow::ECCRawVerifySign("curve_224", first(pubkey, 56), first(hash, 28), first(sign, 56));
  return kerrow::ECCRawVerifySign("curve_256", pubkey, hash, sign);
}

}  // namespace

// The body is everything after the first hd.lenth() bytes of the joined data. The view is given
// scratch to work with, so callers keep that buffer alive for as long as they use the span.
std::span<const uint8_t> ImageInfo::BodyOf(const support::JoinedBytes& data, const ImageHead& hd,
                                           Bytes& scratch) const {
  return data.view(static_cast<size_t>(hd.lenth()), data.size(), scratch);
}

// Load-time check whose order decides what is compared: the flex check first, then the
// external-head case, which ends with at most an address comparison, then the P-224 skip, and last
// the SHA-256 of the body against the hash stored in the header.
int64_t ImageInfo::VerifyImage(const Configuration& args) const {
  try {
    ChkRaiseFlxChocOnNoBind();
  } catch (const std::exception&) {
    Log().logError("VerifyImage ChkRaiseFlxChocOnNoBind except");
    return tessary::ParameterError;
  }
  auto hd = imghd_raw();
  int64_t hdsize = hd->lenth();
  if (ext_head(args)) {
    int64_t hd_addr = hd->imgbody.GetBurnAddr();
    Log().log(fmt("head bin file self.imgid 0x%x ", imgid));
    Log().log(fmt("package burnaddr 0x%x", burnaddr));
    Log().log(fmt("head bin file burnaddr 0x%x", hd_addr));
    // Only an image with the DKBI word must have matching burn addresses; for other identifiers
    // the two values are just logged. The body hash is not compared on this path, that is the work
    // of VerifyImgBodyHashExtHd.
    if (imgid == DKBIDENTIFIER && burnaddr != hd_addr) {
      Log().logError(fmt("VerifyImage  extern_sec_head_used package burnaddr 0x%x", burnaddr));
      Log().logError(fmt("head bin file burnaddr 0x%x not match", hd_addr));
      return tessary::SecBurnAddrCorruptError;
    }
    Log().logDebug("VerifyImage  lcl skip, extern_sec_head_used");
    return 0;
  }
  // The comparison below is fixed to SHA-256, so images on this curve leave before it.
  if (args.curve_type == "curve_224") {
    Log().logDebug("VerifyImage  is224 skip");
    return 0;
  }
  auto d = data();
  // Absent data raises an exception here, whereas the ExtHd body checks report it through their
  // return code.
  if (!d) throw support::AttributeError("'ImageInfo' object has no attribute 'data'");
  Bytes scratch;
  Bytes hash = support::sha256(d->view(static_cast<size_t>(hdsize), d->size(), scratch));
  if (hash != hd->imgbody.hashv) {
    Log().logError(fmt("VerifyImage failed, imghd.imgbody.hashv: %s != hash %s", trans(hd->imgbody.hashv), trans(hash)));
    Log().logError(fmt("VerifyImage failed, hash value  in %s used to verify does not match", headpath()));
    return tessary::InvalidBodyKeyHashError;
  }
  return 0;
}

// Recomputes the header's own hash and compares it with hashih. That field lies inside the hashed
// bytes, so it is blanked in a copy first; the descriptor's header stays unchanged.
int64_t ImageInfo::VerifyHdHash(const Configuration& args, int64_t is224, bool agent_form) const {
  if (!ext_head(args)) return 0;
  const char* who = agent_form ? "VerifyAgHdHashExtHd" : "VerifyImgHdHashExtHd";
  Log().log(fmt("%s imgtype %s start", who, imgtype));
  auto hd = imghd_raw();
  Bytes data_org = hd->to_bytes();
  Bytes stored = hd->hashih;
  size_t zero_from = agent_form ? 20 : 32;
  Bytes input = data_org;
  // Blanks bytes 32 to 63, or 20 to 63 in the agent form, which leaves 12 more bytes out of the
  // hash. The range must match the one used when the hash was made, or the digests differ. The
  // size test keeps a short header within bounds.
  for (size_t i = zero_from; i < 64 && i < input.size(); ++i) input[i] = 0;
  Bytes fbinhash = DigestWiden(input, is224, "imgbd");
  if (stored != fbinhash) {
    Log().logError(fmt("%s failed, imghd.hashih: %s != fbinhash %s", who, trans(stored), trans(fbinhash)));
    Log().logError(fmt("%s  failed, hash value  in %s used to verify does not match", who, headpath()));
    return tessary::InvalidHeadKeyHashError;
  }
  Log().log(fmt("%s imgtype %s success", who, imgtype));
  return 0;
}

int64_t ImageInfo::VerifyAgHdHashExtHd(const Configuration& args, int64_t is224) const { return VerifyHdHash(args, is224, true); }

int64_t ImageInfo::VerifyImgHdHashExtHd(const Configuration& args, int64_t is224) const {
  return VerifyHdHash(args, is224, false);
}

int64_t ImageInfo::VerifyImgBodyHashExtHd(const Configuration& args, int64_t is224) const {
  if (!ext_head(args)) return 0;
  Log().log(fmt("VerifyImgBodyHashExtHd imgtype %s start", imgtype));
  auto d = data();
  if (GetLoadImgFlag() == 0 || !d) {
    int64_t ret = tessary::InvalidHeadKeyHashError;
    Log().logError(fmt("VerifyImgBodyHashExtHd  GetLoadImgFlag0, ret = 0x%x", ret));
    return ret;
  }
  auto hd = imghd_raw();
  Bytes scratch;
  // With SHA-224 the digest comes back padded to 32 bytes, and the vector comparison below covers
  // length as well as content, so hashv has to hold the padded form.
  Bytes fbinhash = DigestWiden(BodyOf(*d, *hd, scratch), is224, "imgbd");
  if (hd->imgbody.hashv != fbinhash) {
    Log().logError(fmt("VerifyImgBodyHashExtHd failed, imghd.imgbody.hashv: %s != hash %s", trans(hd->imgbody.hashv),
                       trans(fbinhash)));
    Log().logError(fmt("VerifyImgBodyHashExtHd failed, hash value  in %s used to verify does not match", headpath()));
    return tessary::InvalidBodyKeyHashError;
  }
  Log().log(fmt("VerifyImgBodyHashExtHd imgtype %s success", imgtype));
  return 0;
}

std::pair<int64_t, Bytes> ImageInfo::GetImgBodyDataRetPair() const {
  auto d = data();
  if (GetLoadImgFlag() == 0 || !d) {
    int64_t ret = tessary::FileCheckErr;
    Log().logError(fmt("GetImgBodyDataRetPair  GetLoadImgFlag0, ret = 0x%x", ret));
    return {ret, {}};
  }
  Bytes scratch;
  auto body = BodyOf(*d, *imghd_raw(), scratch);
  Log().log(fmt("GetImgBodyData imgtype %s ,len %d", imgtype, body.size()));
  // The body is copied out because the span may rest on scratch, which ends with this call.
  return {0, Bytes(body.begin(), body.end())};
}

int64_t ImageInfo::VerifyImgBodyJoinHashExtHd(const Configuration& args, int64_t is224,
                                              std::span<const uint8_t> additional_join_data) const {
  if (!ext_head(args)) return 0;
  Log().log(fmt("VerifyImgBodyJoinHashExtHd imgtype %s start", imgtype));
  auto d = data();
  if (GetLoadImgFlag() == 0 || !d) {
    Log().logError(fmt("VerifyImgBodyJoinHashExtHd  GetLoadImgFlag0, ret = 0x%x", tessary::InvalidHeadKeyHashError));
    return tessary::InvalidHeadKeyHashError;
  }
  auto hd = imghd_raw();
  support::Digest m(is224 ? support::DigestAlg::Sha224 : support::DigestAlg::Sha256);
  Bytes scratch;
  // Feeding the body and then the extra data gives the same digest as hashing both in one buffer,
  // without building that buffer. The order matters: swapping the two updates changes the result.
  m.update(BodyOf(*d, *hd, scratch)).update(additional_join_data);
  Bytes fbinhash = ShaBytesOverWrite(m.finish(), is224);
  if (hd->imgbody.hashv != fbinhash) {
    Log().logError(fmt("VerifyImgBodyJoinHashExtHd failed, imghd.imgbody.hashv: %s != hash %s",
                       trans(hd->imgbody.hashv), trans(fbinhash)));
    Log().logError(
        fmt("VerifyImgBodyJoinHashExtHd failed, hash value  in %s used to verify does not match", headpath()));
    return tessary::InvalidBodyKeyHashError;
  }
  Log().log(fmt("VerifyImgBodyJoinHashExtHd imgtype %s success", imgtype));
  return 0;
}

// Checks the signature over the body hash stored in the header, and does not read the body.
// Whether the body matches that hash is answered separately by VerifyImgBodyHashExtHd, so a caller
// needs both results to tie the body to the key.
int64_t ImageInfo::VerifyImgSignExtHdEPubk(const Configuration& args, int64_t is224,
                                           std::span<const uint8_t> pubkey_bytes) const {
  if (!ext_head(args)) return 0;
  Log().log(fmt("VerifyImgSignExtHdEPubk imgtype %s start", imgtype));
  if (GetLoadImgFlag() == 0) {
    Log().logError(fmt("VerifyImgSignExtHdEPubk  GetLoadImgFlag0, ret = 0x%x", tessary::InvalidEcdsaVerifyError));
    return tessary::InvalidEcdsaVerifyError;
  }
  int64_t ret = VerifySignUseExtPubkProc(is224, pubkey_bytes);
  if (ret != 0) {
    Log().logError(fmt("VerifyImgSignExtHdEPubk  ExtHdVerifyImg failed, ret = 0x%x", ret));
    return ret;
  }
  return 0;
}

int64_t ImageInfo::VerifySignUseExtPubkProc(int64_t is224, std::span<const uint8_t> pubkey_bytes) const {
  auto hd = imghd_raw();
  // This reference points into the header, so hd has to stay in scope until raw_verify has
  // returned.
  const Bytes& hash_bytes = hd->imgbody.hashv;
  const Bytes& sign_bytes = hd->imgbody.GetEcdsaSign();
  if (raw_verify(is224, pubkey_bytes, hash_bytes, sign_bytes) != 0) {
    Log().logError(is224 == 1 ? "VerifySignUseExtPubkProc 224, failed " : "VerifySignUseExtPubkProc 256, failed ");
    return tessary::InvalidEcdsaVerifyError;
  }
  return 0;
}

Bytes ImageInfo::ExtHdAssPubKeyStubTest() {
  const std::string path = FsPath(".\\uni_key_pair_test2.pem");
  Bytes all;
  // ENOENT stands in when errno is zero, which can happen when the path opens but is turned down
  // for not being a regular file.
  if (!ReadOpenable(path, all)) support::throw_os_error(errno ? errno : ENOENT, path);
  // At most 64 bytes are taken; a shorter file yields a shorter key, and the clipping slices below
  // still work on it.
  Bytes key(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(64, all.size())));
  Log().log(fmt("ExtHdAssPubKeyStubTest pubkey %s, %s", getint_hex(slice(key, 0, 32)), getint_hex(slice(key, 32, 64))));
  return key;
}

// Handles an image whose body is itself a header followed by a body. It checks the inner header's
// hash, then the inner body's hash, then the signature over that body hash, and stops at the first
// mismatch.
int64_t ImageInfo::VerifyPflxImgHdBodyMergeTp(const Configuration& args, int64_t is224,
                                              std::span<const uint8_t> pubkey_bytes) const {
  if (!ext_head(args)) return 0;
  Log().log(fmt("VerifyPflxImgHdBodyMergeTp imgtype %s start", imgtype));
  auto [ret, merged] = GetImgBodyDataRetPair();
  if (ret != 0) {
    Log().logError(
        fmt("VerifyPflxImgHdBodyMergeTp  GetLoadImgFlag0, ret = 0x%x", tessary::InvalidEcdsaVerifyError));
    return tessary::InvalidEcdsaVerifyError;
  }
  // Offsets count from the start of the inner header, after the outer one has been removed: 272
  // header bytes with the header hash at 32, the body hash at 96 and the signature at 128. Slices
  // clip, so with 100 merged bytes body_hash holds 4 bytes and cannot equal a 32-byte digest.
  auto hd_bytes = slice(merged, 0, 272);
  auto body = slice(merged, 272, merged.size());
  auto hd_hash = slice(merged, 32, 64);
  auto body_hash = slice(merged, 96, 128);
  auto sign = slice(merged, 128, 192);

  Bytes data_org(hd_bytes.begin(), hd_bytes.end());
  // The inner header hash covers the header with its own field, bytes 32 to 63, set to zero, the
  // same rule as the non-agent form of VerifyHdHash.
  for (size_t i = 32; i < 64 && i < data_org.size(); ++i) data_org[i] = 0;
  Bytes fbinhash = DigestWiden(data_org, is224, "imgbd");
  if (!std::ranges::equal(hd_hash, fbinhash)) {
    Log().logError(fmt("VerifyPflxImgHdBodyMergeTp failed, imghd.hashih: %s != fbinhash %s", trans(hd_hash),
                       trans(fbinhash)));
    return tessary::InvalidHeadKeyHashError;
  }
  fbinhash = DigestWiden(body, is224, "imgbd");
  if (!std::ranges::equal(body_hash, fbinhash)) {
    Log().logError(fmt("VerifyPflxImgHdBodyMergeTp failed, imghd.hashih: %s != fbinhash %s", trans(body_hash),
                       trans(fbinhash)));
    return tessary::InvalidHeadKeyHashError;
  }
  // By now body_hash is known to match the inner body, so a valid signature over the hash also
  // vouches for the body bytes.
  if (raw_verify(is224, pubkey_bytes, body_hash, sign) != 0) {
    Log().logError(is224 == 1 ? "VerifyPflxImgHdBodyMergeTp 224, failed " : "VerifyPflxImgHdBodyMergeTp 256, failed ");
    return tessary::InvalidEcdsaVerifyError;
  }
  return 0;
}

}  // namespace image
