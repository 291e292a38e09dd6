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
#include "support/member_list.h"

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

constexpr auto RecordMembers(const VersionInfo*) {
  using C = VersionInfo;
  return support::Members{RECORD_MEMBER(C, version),
                          RECORD_MEMBER(C, identifier),
                          RECORD_MEMBER(C, date),
                          RECORD_MEMBER(C, oemreserve)};
}
static_assert(support::ListsEveryMember<VersionInfo>());

struct CtlInfo {
  int64_t hashtype = 0xEE;
  int64_t loadtype = 0;
  int64_t baudratectrl = 0;

  Bytes to_bytes() const;
  void from_bytes(std::span<const uint8_t> data);
  bool operator==(const CtlInfo&) const = default;
};

constexpr auto RecordMembers(const CtlInfo*) {
  using C = CtlInfo;
  return support::Members{RECORD_MEMBER(C, hashtype),
                          RECORD_MEMBER(C, loadtype),
                          RECORD_MEMBER(C, baudratectrl)};
}
static_assert(support::ListsEveryMember<CtlInfo>());

struct ReservedArea {
  int64_t ReservedAreaId = 0;
  int64_t ReservedAreaSize = 0;
  uint64_t Reserved0_1 = 0;

  Bytes to_bytes() const;
  void from_bytes(std::span<const uint8_t> data);
  int64_t lenth() const { return static_cast<int64_t>(to_bytes().size()); }
  bool operator==(const ReservedArea&) const = default;
};

constexpr auto RecordMembers(const ReservedArea*) {
  using C = ReservedArea;
  return support::Members{RECORD_MEMBER(C, ReservedAreaId),
                          RECORD_MEMBER(C, ReservedAreaSize),
                          RECORD_MEMBER(C, Reserved0_1)};
}
static_assert(support::ListsEveryMember<ReservedArea>());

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

constexpr auto RecordMembers(const ImageHeadReserve0*) {
  using C = ImageHeadReserve0;
  return support::Members{RECORD_MEMBER(C, byte0_bit0_pullup_qspi),
                          RECORD_MEMBER(C, byte0_bit1_dribble_dld_en),
                          RECORD_MEMBER(C, byte0_bit1_dribble_cur_valid),
                          RECORD_MEMBER(C, byte0_bit6_3),
                          RECORD_MEMBER(C, byte0_bit7_is_sha224),
                          RECORD_MEMBER(C, byte1),
                          RECORD_MEMBER(C, byte2),
                          RECORD_MEMBER(C, byte3)};
}
static_assert(support::ListsEveryMember<ImageHeadReserve0>());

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

constexpr auto RecordMembers(const BRDldUpgCtrl*) {
  using C = BRDldUpgCtrl;
  return support::Members{RECORD_MEMBER(C, CtrlMagic),
                          RECORD_MEMBER(C, TailBaud),
                          RECORD_MEMBER(C, ConnWait100MsCnt),
                          RECORD_MEMBER(C, HostCtrlWait100MsCnt),
                          RECORD_MEMBER(C, ChkSum)};
}
static_assert(support::ListsEveryMember<BRDldUpgCtrl>());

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

constexpr auto RecordMembers(const AgDldUpgCtrl*) {
  using C = AgDldUpgCtrl;
  return support::Members{RECORD_MEMBER(C, CtrlMagic),
                          RECORD_MEMBER(C, CPFlashSizeMB),
                          RECORD_MEMBER(C, APFlashSizeMB),
                          RECORD_MEMBER(C, RsvByte)};
}
static_assert(support::ListsEveryMember<AgDldUpgCtrl>());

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

// The controls SetBRDldUpgCtrl/SetAgDldUpgCtrl may leave unset: None to the host.
constexpr auto RecordMembers(const ImagebodyInfo*) {
  using C = ImagebodyInfo;
  return support::Members{RECORD_MEMBER(C, imageid),
                          RECORD_MEMBER(C, burnaddr),
                          RECORD_MEMBER(C, loadaddr),
                          RECORD_MEMBER(C, imagesize),
                          RECORD_MEMBER(C, reserve0),
                          RECORD_MEMBER(C, reserve1_3),
                          RECORD_MEMBER(C, hashv),
                          RECORD_MEMBER(C, ecdsasign),
                          RECORD_MEMBER(C, pubkey),
                          RECORD_MEMBER(C, tBRDldUpgCtrl, support::nullable),
                          RECORD_MEMBER(C, bBRDldUpgCtrlSetFlag),
                          RECORD_MEMBER(C, tAgDldUpgCtrl, support::nullable),
                          RECORD_MEMBER(C, bAgDldUpgCtrlSetFlag)};
}
static_assert(support::ListsEveryMember<ImagebodyInfo>());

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

constexpr auto RecordMembers(const ImageHead*) {
  using C = ImageHead;
  return support::Members{RECORD_MEMBER(C, uctlpos),
                          RECORD_MEMBER(C, verinfo),
                          RECORD_MEMBER(C, imgnum),
                          RECORD_MEMBER(C, ctlinfo),
                          RECORD_MEMBER(C, reserved0),
                          RECORD_MEMBER(C, reserved1),
                          RECORD_MEMBER(C, hashih),
                          RECORD_MEMBER(C, imgbody),
                          RECORD_MEMBER(C, reservearea),
                          RECORD_MEMBER(C, gpppkg)};
}
static_assert(support::ListsEveryMember<ImageHead>());

}  // namespace image
