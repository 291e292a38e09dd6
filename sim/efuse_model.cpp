/*
 * Works on the fuse file without caching it: each read or burn loads the whole array afresh. A
 * burn ORs new bits into that copy, checks them against the state before the burn, and saves only
 * once nothing was refused. A refusal therefore leaves the file as it was.
 */
#include "sim/efuse_model.h"

#include "sim/codes.h"
#include "support/digest.h"
#include "support/files.h"

namespace sim {

using support::Bytes;

EFuseModel::EFuseModel(std::string path, uint8_t plat_bits) : path_(std::move(path)) {
  // An existing file of the right size keeps its own platform bits and plat_bits is ignored; any
  // other size is replaced by a fresh array.
  if (!support::path_exists(path_) || static_cast<int64_t>(support::file_size(path_)) != kBytes) {
    Bytes fuses(kBytes, 0);
    fuses[kPlatBitsByte] = plat_bits;
    save(fuses);
  }
}

Bytes EFuseModel::load() const {
  Bytes b = support::read_file(path_, kBytes);
  // Guarantees 256 bytes, so callers can index any fuse byte unchecked.
  b.resize(kBytes, 0);
  return b;
}

void EFuseModel::save(const Bytes& fuses) const { support::write_file(path_, fuses); }

bool EFuseModel::locked(const Bytes& fuses, int64_t index) {
  const uint8_t dis = fuses[1];
  if (dis & 0x01) return true;                             // everything
  if ((dis & 0x02) && index >= 2 && index <= 16) return true;   // trims
  if ((dis & 0x04) && index == 17) return true;                 // DCXO trim
  if ((dis & 0x08) && index >= 18 && index <= 23) return true;  // platform bits and spare
  if ((dis & 0x20) && index >= 24 && index <= 39) return true;  // application spare
  return false;
}

namespace {

constexpr int64_t kFlagsAt = 104;

// The image's regions in burn-exist flag order: (flag index, first byte, bytes).
struct Region {
  int64_t flag, at, len;
};
constexpr Region kRegions[] = {{0, 0, 1}, {1, 1, 1}, {2, 2, 15}, {3, 17, 1}, {4, 18, 1}, {5, 19, 5}, {7, 24, 16}, {8, 40, 64}};

uint32_t refusal() { return static_cast<uint32_t>(result::CmdParaError); }

}  // namespace

Bytes EFuseModel::image() const {
  const Bytes fuses = load();
  Bytes img(fuses.begin(), fuses.begin() + kFlagsAt);
  img.resize(kImageFields, 0);
  for (const Region& r : kRegions)
    for (int64_t i = r.at; i < r.at + r.len; ++i)
      if (fuses[i]) img[kFlagsAt + r.flag] = 1;
  // The digest covers the 116 field bytes, flags included; its 32 bytes bring the image to 148.
  Bytes digest = support::sha256(img);
  img.insert(img.end(), digest.begin(), digest.end());
  return img;
}

uint32_t EFuseModel::burn_image(const Bytes& img) {
  if (static_cast<int64_t>(img.size()) != kImageLen) return refusal();
  const Bytes fields(img.begin(), img.begin() + kImageFields);
  if (support::sha256(fields) != Bytes(img.begin() + kImageFields, img.end())) return refusal();
  Bytes fuses = load();
  const Bytes before = fuses;
  for (const Region& r : kRegions) {
    if (!fields[kFlagsAt + r.flag]) continue;
    for (int64_t i = r.at; i < r.at + r.len; ++i) {
      // Only new bits count: fuse 0x02 and image 0x03 leave 0x01, refused if locked, while
      // repeating burned bits passes. Testing before, not fuses, lets one image set lock bits in
      // byte 1 and still burn the regions they lock.
      if ((fields[i] & ~before[i]) && locked(before, i)) return refusal();
      fuses[i] |= fields[i];
    }
  }
  save(fuses);
  return 0;
}

Bytes EFuseModel::read_bits(int64_t pos, int64_t len) const {
  const Bytes fuses = load();
  Bytes out(static_cast<size_t>((len + 7) / 8), 0);
  for (int64_t k = 0; k < len; ++k) {
    const int64_t bit = pos + k;
    if (bit < 0 || bit >= kBytes * 8) continue;
    // With pos 10, k 0 reads byte 1 bit 2 and lands in bit 0 of out[0].
    if (fuses[bit / 8] & (1u << (bit % 8))) out[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
  }
  return out;
}

uint32_t EFuseModel::burn_bits(int64_t pos, int64_t len, const Bytes& data) {
  Bytes fuses = load();
  const Bytes before = fuses;
  for (int64_t k = 0; k < len; ++k) {
    // Zero bits and bits beyond data are skipped before the range check, so only a 1 past the
    // fuses is refused.
    if (static_cast<size_t>(k / 8) >= data.size() || !(data[k / 8] & (1u << (k % 8)))) continue;
    const int64_t bit = pos + k;
    if (bit < 0 || bit >= kBytes * 8) return refusal();
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (!(before[bit / 8] & mask) && locked(before, bit / 8)) return refusal();
    fuses[bit / 8] |= mask;
  }
  save(fuses);
  return 0;
}

}  // namespace sim
