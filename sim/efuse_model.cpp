#include "sim/efuse_model.h"

#include "support/digest.h"
#include "support/files.h"

namespace sim {

using support::Bytes;

EFuseModel::EFuseModel(std::string path, uint8_t plat_bits) : path_(std::move(path)) {
  if (!support::path_exists(path_) || static_cast<int64_t>(support::file_size(path_)) != kBytes) {
    Bytes fuses(kBytes, 0);
    fuses[kPlatBitsByte] = plat_bits;
    save(fuses);
  }
}

Bytes EFuseModel::load() const {
  Bytes b = support::read_file(path_);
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

Bytes EFuseModel::image() const {
  Bytes fuses = load();
  Bytes img(fuses.begin(), fuses.begin() + kImageFields);
  Bytes digest = support::sha256(img);
  img.insert(img.end(), digest.begin(), digest.end());
  return img;
}

uint32_t EFuseModel::burn_image(const Bytes& img) {
  constexpr uint32_t kCmdParaError = 0x82;
  if (static_cast<int64_t>(img.size()) != kImageLen) return kCmdParaError;
  const Bytes fields(img.begin(), img.begin() + kImageFields);
  if (support::sha256(fields) != Bytes(img.begin() + kImageFields, img.end())) return kCmdParaError;
  Bytes fuses = load();
  const Bytes before = fuses;
  for (int64_t i = 0; i < kImageFields; ++i)
    if (!locked(before, i)) fuses[i] |= fields[i];
  save(fuses);
  return 0;
}

Bytes EFuseModel::read_bits(int64_t pos, int64_t len) const {
  const Bytes fuses = load();
  Bytes out(static_cast<size_t>((len + 7) / 8), 0);
  for (int64_t k = 0; k < len; ++k) {
    const int64_t bit = pos + k;
    if (bit < 0 || bit >= kBytes * 8) continue;
    if (fuses[bit / 8] & (1u << (bit % 8))) out[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
  }
  return out;
}

void EFuseModel::burn_bits(int64_t pos, int64_t len, const Bytes& data) {
  Bytes fuses = load();
  const Bytes before = fuses;
  for (int64_t k = 0; k < len; ++k) {
    const int64_t bit = pos + k;
    if (bit < 0 || bit >= kBytes * 8 || static_cast<size_t>(k / 8) >= data.size()) continue;
    if (!(data[k / 8] & (1u << (k % 8))) || locked(before, bit / 8)) continue;
    fuses[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  save(fuses);
}

}  // namespace sim
