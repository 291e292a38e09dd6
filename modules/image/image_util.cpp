/*
 * Converts raw header bytes to numbers, hex text and digests for the image module, and derives
 * image file names. Numbers are read little-endian, so the last byte of a span is the most
 * significant. DigestWiden hashes and hands the result to WidenSha, which brings SHA-224 output to
 * the length of a SHA-256 digest. Apart from the log channel, created on first use, no state is
 * kept.
 */
#include "image/image_util.h"

#include "support/hex.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace image {

const ventry::Channel& Log() {
  static const std::shared_ptr<ventry::Channel> channel = ventry::LogMgr().ModLog(ModName);
  return *channel;
}

std::string trans(std::span<const uint8_t> s) { return support::escaped_bytes_text(s); }

uint64_t getint(std::span<const uint8_t> data) {
  uint64_t v = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    // Bytes past the eighth are accepted while they are zero, so a wide zero-padded field still
    // converts; {0x01, 0x02} gives 0x0201, or 513.
    if (i >= 8) {
      if (data[i] != 0) throw support::OverflowError("int too large to convert");
      continue;
    }
    v |= static_cast<uint64_t>(data[i]) << (8 * i);
  }
  return v;
}

std::string getint_hex(std::span<const uint8_t> data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Walks from the most significant byte down. {0x34, 0x02, 0x00} skips the zero, writes "2"
  // without its leading zero digit, then "34", giving "234".
  for (size_t i = data.size(); i-- > 0;) {
    uint8_t b = data[i];
    if (out.empty()) {
      if (b == 0) continue;
      if (b >> 4) out += digits[b >> 4];
      out += digits[b & 0xF];
    } else {
      out += digits[b >> 4];
      out += digits[b & 0xF];
    }
  }
  return out.empty() ? "0" : out;
}

uint32_t getint32(std::span<const uint8_t> data) {
  if (data.size() < 4) throw support::IndexError("index out of range");
  return support::load_u32(data.data());
}

uint64_t getint64(std::span<const uint8_t> data) {
  if (data.size() < 8) throw support::IndexError("index out of range");
  return support::load_u64(data.data());
}

std::string GetImgName(std::string_view biname) { return support::pypath::splitext(biname).first + ".img"; }
std::string GetImgPath(std::string_view imgname) { return support::pypath::splitext(imgname).first + ".bin"; }

std::span<const uint8_t> slice(std::span<const uint8_t> data, size_t start, size_t end) {
  if (start > data.size()) start = data.size();
  if (end > data.size()) end = data.size();
  // Reversed bounds give an empty span: for 10 bytes, slice(12, 20) is clipped to 10 and 10, and
  // slice(6, 2) becomes 6 and 6.
  if (end < start) end = start;
  return data.subspan(start, end - start);
}

support::Bytes WidenSha(support::Bytes sha_bytes, int64_t is224, std::string_view who) {
  if (is224 != 1) return sha_bytes;
  if (sha_bytes.size() != 28)
    throw support::ValueError(
        support::py::fmt("%s sha_bytes %d not match 224", std::string(who), sha_bytes.size()));
  // Four zero bytes go at the end, 28 + 4 = 32, leaving the digest itself in the first 28 bytes.
  sha_bytes.resize(32, 0);
  Log().logDebug(who == "imghd" ? "imghd hash is224, pad zero bytes " : "imgbd hash is224 , pad zero bytes ");
  return sha_bytes;
}

support::Bytes DigestWiden(std::span<const uint8_t> data, int64_t is224, std::string_view who) {
  auto alg = is224 ? support::DigestAlg::Sha224 : support::DigestAlg::Sha256;
  return WidenSha(support::digest_of(alg, data), is224, who);
}

}  // namespace image
