#pragma once
// The 272-byte image header and its parts, with the byte codecs. Every
// integer is little-endian. Fields keep the host's integer range; a value
// that does not fit its width fails the encoding with OverflowError.
// Decoders validate nothing: short input fails with IndexError.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "image/image_util.h"
#include "support/bytes.h"

namespace image {

using support::Bytes;

struct VersionInfo {
  int64_t version = 0x10000001;
  int64_t identifier = TIMIDENTIFIER;
  int64_t date = 0x20180507;
  int64_t oemreserve = 0;

  Bytes to_bytes() const;
  void from_bytes(std::span<const uint8_t> data);
  int64_t lenth() const { return static_cast<int64_t>(to_bytes().size()); }
  bool operator==(const VersionInfo&) const = default;
};

struct CtlInfo {
  int64_t hashtype = 0xEE;
  int64_t loadtype = 0;
  int64_t baudratectrl = 0;

  Bytes to_bytes() const;
  void from_bytes(std::span<const uint8_t> data);
  bool operator==(const CtlInfo&) const = default;
};

struct ReservedArea {
  int64_t ReservedAreaId = 0;
  int64_t ReservedAreaSize = 0;
  uint64_t Reserved0_1 = 0;

  Bytes to_bytes() const;
  void from_bytes(std::span<const uint8_t> data);
  int64_t lenth() const { return static_cast<int64_t>(to_bytes().size()); }
  bool operator==(const ReservedArea&) const = default;
};

// Reserved word 0: bit fields of one 32-bit word. `byte0()` and `reserved0()`
// are derived from the fields whenever they are read.
struct ImageHeadReserve0 {
  int64_t byte0_bit0_pullup_qspi = 0;
  int64_t byte0_bit1_dribble_dld_en = 0;
  int64_t byte0_bit1_dribble_cur_valid = 0;  // bit 2
  int64_t byte0_bit6_3 = 0;
  int64_t byte0_bit7_is_sha224 = 0;
  int64_t byte1 = 0;
  int64_t byte2 = 0;
  int64_t byte3 = 0;

  int64_t byte0() const;
  int64_t reserved0() const;
  Bytes to_bytes() const;
  void from_bytes(std::span<const uint8_t> data);
  void set_pullup_qspi(int64_t val) { byte0_bit0_pullup_qspi = val & 1; }
  void update_dribble_cfg(int64_t dribble_dld_en, int64_t dribble_dld_valid) {
    byte0_bit1_dribble_dld_en = dribble_dld_en & 1;
    byte0_bit1_dribble_cur_valid = dribble_dld_valid & 1;
  }
  void set_is_sha224(int64_t is224) { byte0_bit7_is_sha224 = is224 & 1; }
  int64_t get_is_sha224() const { return byte0_bit7_is_sha224; }
  bool operator==(const ImageHeadReserve0&) const = default;
};

// Boot-ROM download upgrade control (kind 5). The checksum is kept current
// by the constructor and SetWait100msCnt and encoded as stored.
struct BRDldUpgCtrl {
  int64_t CtrlMagic = 5;
  int64_t TailBaud = 15;
  int64_t ConnWait100MsCnt = 5;
  int64_t HostCtrlWait100MsCnt = 10;
  int64_t ChkSum = 35;

  void SetWait100msCnt(int64_t ConnWait100msCnt, int64_t HostCtrlWait100MsCnt);
  Bytes to_bytes() const;
  void clear();
  bool operator==(const BRDldUpgCtrl&) const = default;
};

// Agent download upgrade control (kind 6): AP and CP flash sizes in MB. Its
// checksum is the sum of the fields at the moment it is read or encoded.
struct AgDldUpgCtrl {
  static constexpr int64_t CPFlashNoSpaceVal = 15;
  int64_t CtrlMagic = 6;
  int64_t CPFlashSizeMB = 1;
  int64_t APFlashSizeMB = 4;
  int64_t RsvByte = 0;

  int64_t ChkSum() const { return (CtrlMagic + CPFlashSizeMB + APFlashSizeMB + RsvByte) & 0xFF; }
  int64_t SetAPFlhSize(int64_t APFlashSizeBytes);
  int64_t SetCPFlhSize(int64_t CPFlashSizeBytes);
  Bytes to_bytes() const;
  void clear();
  bool operator==(const AgDldUpgCtrl&) const = default;
};

// The 192-byte body descriptor. The upgrade controls are held by reference
// (the caller's object); copying a descriptor copies them too.
struct ImagebodyInfo {
  int64_t imageid = OBMIDENTIFIER;
  int64_t burnaddr = 0;
  int64_t loadaddr = 0x04010000;
  int64_t imagesize = 0;
  Bytes reserve0 = Bytes(4, 0);
  Bytes reserve1_3 = Bytes(12, 0);
  Bytes hashv = Bytes(32, 0);
  Bytes ecdsasign = Bytes(64, 0);
  Bytes pubkey = Bytes(64, 0);
  std::shared_ptr<BRDldUpgCtrl> tBRDldUpgCtrl = std::make_shared<BRDldUpgCtrl>();
  int64_t bBRDldUpgCtrlSetFlag = 0;
  std::shared_ptr<AgDldUpgCtrl> tAgDldUpgCtrl = std::make_shared<AgDldUpgCtrl>();
  int64_t bAgDldUpgCtrlSetFlag = 0;

  ImagebodyInfo() = default;
  ImagebodyInfo(const ImagebodyInfo& other);
  ImagebodyInfo& operator=(const ImagebodyInfo& other);
  ImagebodyInfo(ImagebodyInfo&&) = default;
  ImagebodyInfo& operator=(ImagebodyInfo&&) = default;

  Bytes to_bytes() const;
  void from_bytes(std::span<const uint8_t> data);
  int64_t lenth() const { return static_cast<int64_t>(to_bytes().size()); }

  void SetHashValue(Bytes v) { hashv = std::move(v); }
  void SetSign(Bytes sign) { ecdsasign = std::move(sign); }
  const Bytes& GetEcdsaSign() const { return ecdsasign; }
  void SetPubkey(Bytes key) { pubkey = std::move(key); }
  const Bytes& GetPubkey() const { return pubkey; }
  // A 56-byte P-224 key (flag 1) padded to the 64-byte field; others unchanged.
  static Bytes PubKeyBytesOverWrite(Bytes pubkey_bytes, int64_t curve256_or_224);
  void SetIdentifier(int64_t id) { imageid = id; }
  int64_t GetIdentifier() const { return imageid; }
  void SetBurnAddr(int64_t addr) { burnaddr = addr; }
  int64_t GetBurnAddr() const { return burnaddr; }
  // 0, or ParameterError when the other control is set.
  int64_t SetBRDldUpgCtrl(std::shared_ptr<BRDldUpgCtrl> ctl, int64_t SetFlag);
  int64_t SetAgDldUpgCtrl(std::shared_ptr<AgDldUpgCtrl> ctl, int64_t SetFlag);
  // The controls compared by what they hold.
  bool operator==(const ImagebodyInfo& other) const;
};

// The whole header: 272 bytes, then the patch bytes when the reserved area
// announces them (id OPTHRESERVEDAREAID and a size not 0).
struct ImageHead {
  int64_t uctlpos = 0;
  VersionInfo verinfo;
  int64_t imgnum = 1;
  CtlInfo ctlinfo;
  ImageHeadReserve0 reserved0;
  int64_t reserved1 = 0;
  Bytes hashih = Bytes(32, 0);
  ImagebodyInfo imgbody;
  ReservedArea reservearea;
  std::optional<Bytes> gpppkg;

  static constexpr size_t kFixedSize = 272;

  Bytes to_bytes() const;
  // Decodes from the front of data into this header; bytes behind it are
  // ignored. A failure leaves the fields decoded so far replaced.
  void from_bytes(std::span<const uint8_t> data);
  int64_t lenth() const { return static_cast<int64_t>(to_bytes().size()); }
  const Bytes& GetEcdsaSign() const { return imgbody.GetEcdsaSign(); }
  // True when the reserved area announces patch bytes.
  bool AnnouncesGpp() const;

  int64_t SetNornamlBl2RamHdFlgToRsv1();
  int64_t GetSecBl2BnHdAdFrRsv1() const;
  static int64_t ChkSecBl2BnHdAdValidFrRsv1(int64_t burn_headaddr);
  void SetBaud(int64_t agbaud);
  int64_t GetBaud() const;
  void UpdateGpp();
  static Bytes ShaBytesOverWrite(Bytes sha_bytes, int64_t is224);
  void UpdateRsv0DribbleCfg(int64_t dld_dribble_en);
  void UpdateHashIH(int64_t hashtype, int64_t is224);
  void UpdSignAgHashIHStubTest(int64_t hashtype, int64_t is224);
  bool operator==(const ImageHead&) const = default;

 private:
  void StoreHash(std::span<const uint8_t> data, int64_t is224);
};

}  // namespace image
