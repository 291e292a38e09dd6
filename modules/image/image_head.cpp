/*
 * Converts the image header between its fields and its byte form, and fills the fields whose
 * values need calculation. Each part encodes itself, and ImageHead joins the parts in a fixed
 * order that its decoder walks again with a moving window. Setters mostly store without checking
 * ranges, so an oversized value surfaces only when the header is encoded. Order matters: the burn
 * address comes before the dribble bits, and the header hash comes last because it is taken over
 * the encoded header. The two upgrade controls compete for one four-byte word in the body
 * descriptor.
 */
#include "image/image_head.h"

#include "common/tessary.h"
#include "platform/osprin.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace image {
namespace {

using support::py::fmt;

// An unsigned field of `width` bytes; a value outside its range is refused.
void put_uint(support::ByteWriter& w, int64_t v, int width) {
  // Shifting a 64-bit value by 64 is undefined, so width 8 gets its limit separately. Width 2
  // gives 0xFFFF.
  uint64_t limit = width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
  // The sign is tested before the cast, which would turn a negative value into a huge one. Nothing
  // has been written yet when this throws.
  if (v < 0 || static_cast<uint64_t>(v) > limit)
    throw support::OverflowError(v < 0 ? "can't convert negative int to unsigned" : "int too big to convert");
  // Lowest byte first: 0x1234 at width 2 becomes 34 12.
  for (int i = 0; i < width; ++i) w.u8(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

uint8_t get_u8(std::span<const uint8_t> data, size_t i) {
  if (i >= data.size()) throw support::IndexError("index out of range");
  return data[i];
}

}  // namespace

// ---- VersionInfo, CtlInfo, ReservedArea

Bytes VersionInfo::to_bytes() const {
  support::ByteWriter w(16);
  put_uint(w, version, 4);
  put_uint(w, identifier, 4);
  put_uint(w, date, 4);
  put_uint(w, oemreserve, 4);
  return w.take();
}

void VersionInfo::from_bytes(std::span<const uint8_t> data) {
  version = getint32(slice(data, 0, 4));
  identifier = getint32(slice(data, 4, 8));
  date = getint32(slice(data, 8, 12));
  oemreserve = getint32(slice(data, 12, 16));
}

Bytes CtlInfo::to_bytes() const {
  support::ByteWriter w(4);
  put_uint(w, hashtype, 1);
  put_uint(w, loadtype, 1);
  put_uint(w, baudratectrl, 2);
  return w.take();
}

void CtlInfo::from_bytes(std::span<const uint8_t> data) {
  hashtype = get_u8(data, 0);
  loadtype = get_u8(data, 1);
  // The inverse of the two-byte write: bytes 00 A4 give 0xA400.
  baudratectrl = get_u8(data, 2) + get_u8(data, 3) * 256;
}

Bytes ReservedArea::to_bytes() const {
  support::ByteWriter w(16);
  put_uint(w, ReservedAreaId, 4);
  put_uint(w, ReservedAreaSize, 4);
  w.u64(Reserved0_1);
  return w.take();
}

void ReservedArea::from_bytes(std::span<const uint8_t> data) {
  ReservedAreaId = getint32(slice(data, 0, 4));
  ReservedAreaSize = getint32(slice(data, 4, 8));
  Reserved0_1 = getint64(slice(data, 8, 16));
}

// ---- ImageHeadReserve0

int64_t ImageHeadReserve0::byte0() const {
  // Bits 3 to 6 and bit 7 are added without a mask, so byte0_bit6_3 must stay within 0 to 15 and
  // the sha224 flag within 0 to 1, or they carry into higher bits. Pull-up, both dribble bits and
  // sha224 set give 0x01 + 0x80, then 0x02 and 0x04, which is 0x87.
  int64_t b = (byte0_bit0_pullup_qspi & 1) + (byte0_bit6_3 << 3) + (byte0_bit7_is_sha224 << 7);
  b |= (byte0_bit1_dribble_dld_en & 1) << 1;
  b |= (byte0_bit1_dribble_cur_valid & 1) << 2;
  return b;
}

// The bytes are added unmasked too; a total beyond 32 bits is refused by put_uint in to_bytes.
int64_t ImageHeadReserve0::reserved0() const { return byte0() + (byte1 << 8) + (byte2 << 16) + (byte3 << 24); }

Bytes ImageHeadReserve0::to_bytes() const {
  support::ByteWriter w(4);
  put_uint(w, reserved0(), 4);
  return w.take();
}

void ImageHeadReserve0::from_bytes(std::span<const uint8_t> data) {
  uint32_t v = getint32(data);
  byte0_bit0_pullup_qspi = v & 1;
  byte0_bit1_dribble_dld_en = (v >> 1) & 1;
  byte0_bit1_dribble_cur_valid = (v >> 2) & 1;
  byte0_bit6_3 = (v >> 3) & 0xF;
  byte0_bit7_is_sha224 = (v >> 7) & 1;
  byte1 = (v >> 8) & 0xFF;
  byte2 = (v >> 16) & 0xFF;
  byte3 = (v >> 24) & 0xFF;
}

// ---- upgrade-control words

void BRDldUpgCtrl::SetWait100msCnt(int64_t ConnWait100msCnt, int64_t HostCtrlWait100MsCnt_) {
  ConnWait100MsCnt = ConnWait100msCnt;
  HostCtrlWait100MsCnt = HostCtrlWait100MsCnt_;
  // The sum runs over the field values, not the encoded bytes: the defaults give 5 + 15 + 5 + 10 =
  // 35, although magic and baud share one byte. Code that assigns the fields directly leaves the
  // old sum in place.
  ChkSum = (CtrlMagic + TailBaud + ConnWait100MsCnt + HostCtrlWait100MsCnt) & 0xFF;
}

Bytes BRDldUpgCtrl::to_bytes() const {
  support::ByteWriter w(4);
  // Magic fills the low four bits and TailBaud the high four: 5 + (15 << 4) = 0xF5. A TailBaud
  // above 15 no longer fits the byte and throws.
  put_uint(w, CtrlMagic + (TailBaud << 4), 1);
  put_uint(w, ConnWait100MsCnt, 1);
  put_uint(w, HostCtrlWait100MsCnt, 1);
  put_uint(w, ChkSum, 1);
  return w.take();
}

// The stored checksum is zeroed as well, so a cleared control encodes as four zero bytes.
void BRDldUpgCtrl::clear() { CtrlMagic = TailBaud = ConnWait100MsCnt = HostCtrlWait100MsCnt = ChkSum = 0; }

int64_t AgDldUpgCtrl::SetAPFlhSize(int64_t APFlashSizeBytes) {
  // Any of the low 20 bits set means the size is not a whole number of MB. The stored size is then
  // left unchanged, whereas the zero case below has already overwritten it with 0.
  if (APFlashSizeBytes & 0xFFFFF) {
    Log().logError(fmt("AgDldUpgCtrl SetAPFlhSize 0x%x not aligned to MBtyes", APFlashSizeBytes));
    return tessary::ParameterError;
  }
  APFlashSizeMB = APFlashSizeBytes >> 20;
  if (APFlashSizeMB == 0) {
    Log().logError("AgDldUpgCtrl SetAPFlhSize 0 MBtyes");
    return tessary::ParameterError;
  }
  Log().logDebug(fmt("AgDldUpgCtrl SetAPFlhSize 0x%x MBtyes", APFlashSizeMB));
  return 0;
}

int64_t AgDldUpgCtrl::SetCPFlhSize(int64_t CPFlashSizeBytes) {
  if (CPFlashSizeBytes & 0xFFFFF) {
    Log().logWarn(fmt("AgDldUpgCtrl SetCPFlhSize 0x%x not aligned to MBtyes", CPFlashSizeBytes));
    return tessary::ParameterError;
  }
  // Sizes below 1 MB other than 0 were refused above, so 0 here means no CP flash and is stored as
  // the marker 15. The size gets only four bits in to_bytes, so 16 MB is accepted here but throws
  // on encoding.
  int64_t mb = CPFlashSizeBytes >> 20;
  if (mb == 0) {
    Log().logDebug(fmt("AgDldUpgCtrl CPFlashSizeBytes %x", CPFlashSizeBytes));
    CPFlashSizeMB = CPFlashNoSpaceVal;
    Log().logDebug("AgDldUpgCtrl SetCPFlhSize no space");
    return 0;
  }
  CPFlashSizeMB = mb;
  Log().logDebug(fmt("AgDldUpgCtrl SetCPFlhSize 0x%x MB", CPFlashSizeMB));
  return 0;
}

Bytes AgDldUpgCtrl::to_bytes() const {
  support::ByteWriter w(4);
  // With the defaults this byte is 6 + (1 << 4) = 0x16, and the whole word is 16 04 00 0B.
  put_uint(w, CtrlMagic + (CPFlashSizeMB << 4), 1);
  put_uint(w, APFlashSizeMB, 1);
  put_uint(w, RsvByte, 1);
  put_uint(w, ChkSum(), 1);
  return w.take();
}

void AgDldUpgCtrl::clear() { CtrlMagic = CPFlashSizeMB = APFlashSizeMB = RsvByte = 0; }

// ---- ImagebodyInfo

ImagebodyInfo::ImagebodyInfo(const ImagebodyInfo& o)
    : imageid(o.imageid),
      burnaddr(o.burnaddr),
      loadaddr(o.loadaddr),
      imagesize(o.imagesize),
      reserve0(o.reserve0),
      reserve1_3(o.reserve1_3),
      hashv(o.hashv),
      ecdsasign(o.ecdsasign),
      pubkey(o.pubkey),
      tBRDldUpgCtrl(o.tBRDldUpgCtrl ? std::make_shared<BRDldUpgCtrl>(*o.tBRDldUpgCtrl) : nullptr),
      bBRDldUpgCtrlSetFlag(o.bBRDldUpgCtrlSetFlag),
      tAgDldUpgCtrl(o.tAgDldUpgCtrl ? std::make_shared<AgDldUpgCtrl>(*o.tAgDldUpgCtrl) : nullptr),
      bAgDldUpgCtrlSetFlag(o.bAgDldUpgCtrlSetFlag) {}

ImagebodyInfo& ImagebodyInfo::operator=(const ImagebodyInfo& o) {
  // The temporary copies the controls through the copy constructor and is then moved in, so the
  // two descriptors do not share control objects. Assigning a temporary selects the move
  // assignment, which avoids recursion.
  if (this != &o) *this = ImagebodyInfo(o);
  return *this;
}

bool ImagebodyInfo::operator==(const ImagebodyInfo& o) const {
  // Equal pointers, including two nulls, match at once; otherwise both must exist and hold equal
  // values. A defaulted comparison would compare only the addresses.
  const auto same = [](const auto& a, const auto& b) { return a == b || (a && b && *a == *b); };
  return imageid == o.imageid && burnaddr == o.burnaddr && loadaddr == o.loadaddr && imagesize == o.imagesize &&
         reserve0 == o.reserve0 && reserve1_3 == o.reserve1_3 && hashv == o.hashv && ecdsasign == o.ecdsasign &&
         pubkey == o.pubkey && same(tBRDldUpgCtrl, o.tBRDldUpgCtrl) && bBRDldUpgCtrlSetFlag == o.bBRDldUpgCtrlSetFlag &&
         same(tAgDldUpgCtrl, o.tAgDldUpgCtrl) && bAgDldUpgCtrlSetFlag == o.bAgDldUpgCtrlSetFlag;
}

Bytes ImagebodyInfo::to_bytes() const {
  Bytes word;
  // One word has three possible sources: the boot-ROM control, the agent control, or the raw
  // reserve0 bytes. Only a flag of exactly 1 selects a control, and the setters accept a null
  // pointer with that flag, hence the checks.
  if (bBRDldUpgCtrlSetFlag == 1) {
    if (!tBRDldUpgCtrl) throw support::AttributeError("'NoneType' object has no attribute 'to_bytes'");
    word = tBRDldUpgCtrl->to_bytes();
  } else if (bAgDldUpgCtrlSetFlag == 1) {
    if (!tAgDldUpgCtrl) throw support::AttributeError("'NoneType' object has no attribute 'to_bytes'");
    word = tAgDldUpgCtrl->to_bytes();
  } else {
    word = reserve0;
  }
  support::ByteWriter w(192);
  put_uint(w, imageid, 4);
  put_uint(w, burnaddr, 4);
  put_uint(w, loadaddr, 4);
  put_uint(w, imagesize, 4);
  // These fields are written at their current length without padding. They must hold 4, 12, 32, 64
  // and 64 bytes to bring the 16 bytes before them to 192.
  w.bytes(word).bytes(reserve1_3).bytes(hashv).bytes(ecdsasign).bytes(pubkey);
  return w.take();
}

void ImagebodyInfo::from_bytes(std::span<const uint8_t> data) {
  imageid = getint32(slice(data, 0, 4));
  burnaddr = getint32(slice(data, 4, 8));
  loadaddr = getint32(slice(data, 8, 12));
  imagesize = getint32(slice(data, 12, 16));
  size_t pos = 16;
  // Each field's present length decides how much it takes, so the defaults start at offsets 16,
  // 20, 32, 64 and 128. The control word lands in reserve0; the control objects and their flags
  // are not touched.
  for (Bytes* field : {&reserve0, &reserve1_3, &hashv, &ecdsasign, &pubkey}) {
    size_t n = field->size();
    auto part = slice(data, pos, pos + n);
    *field = Bytes(part.begin(), part.end());
    pos += n;
  }
}

Bytes ImagebodyInfo::PubKeyBytesOverWrite(Bytes pubkey_bytes, int64_t curve256_or_224) {
  if (curve256_or_224 != 1) return pubkey_bytes;
  // 56 bytes are the 448 bits named in the message: two 28-byte coordinates.
  if (pubkey_bytes.size() != 56)
    throw support::ValueError(fmt("imgbd pubkey_org %d not match 448", pubkey_bytes.size()));
  pubkey_bytes.resize(64, 0);
  Log().logDebug("imgbd hash is224 , pad zero bytes ");
  return pubkey_bytes;
}

int64_t ImagebodyInfo::SetBRDldUpgCtrl(std::shared_ptr<BRDldUpgCtrl> ctl, int64_t SetFlag) {
  // Both controls encode into the same word, so one cannot be enabled while the other is. Turning
  // a control off is always accepted.
  if (bAgDldUpgCtrlSetFlag == 1 && SetFlag == 1) {
    Log().logWarn("bAgDldUpgCtrlSetFlag 1, corrupt with bBRDldUpgCtrlSetFlag");
    return tessary::ParameterError;
  }
  if (SetFlag == 0) {
    // The control is zeroed in place and ctl is ignored, so another holder of the same object sees
    // the zeros too.
    if (tBRDldUpgCtrl) tBRDldUpgCtrl->clear();
  } else {
    tBRDldUpgCtrl = std::move(ctl);
  }
  bBRDldUpgCtrlSetFlag = SetFlag;
  return 0;
}

// Mirrors SetBRDldUpgCtrl, with the same sharing of the object and the same refusal.
int64_t ImagebodyInfo::SetAgDldUpgCtrl(std::shared_ptr<AgDldUpgCtrl> ctl, int64_t SetFlag) {
  if (bBRDldUpgCtrlSetFlag == 1 && SetFlag == 1) {
    Log().logWarn("bBRDldUpgCtrlSetFlag 1, corrupt with bAgDldUpgCtrlSetFlag");
    return tessary::ParameterError;
  }
  if (SetFlag == 0) {
    if (tAgDldUpgCtrl) tAgDldUpgCtrl->clear();
  } else {
    tAgDldUpgCtrl = std::move(ctl);
  }
  bAgDldUpgCtrlSetFlag = SetFlag;
  return 0;
}

// ---- ImageHead

bool ImageHead::AnnouncesGpp() const {
  return reservearea.ReservedAreaSize != 0 && reservearea.ReservedAreaId == OPTHRESERVEDAREAID;
}

// The fixed parts add up as 16 + 4 + 4 + 4 + 4 + 32 + 192 + 16 = 272. The patch bytes follow at
// their real length, which is not compared with ReservedAreaSize; UpdateGpp sets the two together.
Bytes ImageHead::to_bytes() const {
  support::ByteWriter w(kFixedSize);
  w.bytes(verinfo.to_bytes());
  put_uint(w, imgnum, 4);
  w.bytes(ctlinfo.to_bytes());
  w.bytes(reserved0.to_bytes());
  put_uint(w, reserved1, 4);
  w.bytes(hashih);
  w.bytes(imgbody.to_bytes());
  w.bytes(reservearea.to_bytes());
  if (AnnouncesGpp()) {
    if (!gpppkg) throw support::TypeError("can't concat NoneType to bytes");
    w.bytes(*gpppkg);
  }
  return w.take();
}

void ImageHead::from_bytes(std::span<const uint8_t> data) {
  // lenth() encodes the current value to measure it, so a field already out of range throws here
  // before anything is decoded. The body and reserved area below are measured the same way.
  size_t start = 0, end = static_cast<size_t>(verinfo.lenth());
  verinfo.from_bytes(slice(data, start, end));
  start = end;
  end += 4;
  imgnum = getint32(slice(data, start, end));
  start = end;
  end += 4;
  // Remembers where the control word starts: 16 + 4 = 20.
  uctlpos = static_cast<int64_t>(start);
  ctlinfo.from_bytes(slice(data, start, end));
  start = end;
  end += 4;
  reserved0.from_bytes(slice(data, start, end));
  start = end;
  end += 4;
  reserved1 = getint32(slice(data, start, end));
  start = end;
  end += hashih.size();
  auto h = slice(data, start, end);
  hashih = Bytes(h.begin(), h.end());
  start = end;
  end += static_cast<size_t>(imgbody.lenth());
  imgbody.from_bytes(slice(data, start, end));
  start = end;
  end += static_cast<size_t>(reservearea.lenth());
  reservearea.from_bytes(slice(data, start, end));
  // Must follow the decoding of the reserved area, which supplies the patch length. When nothing
  // is announced, an earlier gpppkg stays in memory but is not encoded.
  if (AnnouncesGpp()) {
    auto p = slice(data, end, end + static_cast<size_t>(reservearea.ReservedAreaSize));
    gpppkg = Bytes(p.begin(), p.end());
  }
}

int64_t ImageHead::SetNornamlBl2RamHdFlgToRsv1() {
  // Keeps the top byte and replaces the low 24 bits: 0x12345678 becomes 0x12800000.
  reserved1 = (reserved1 & 0xFF000000) | 0x800000;
  return reserved1;
}

// The low 24 bits count units of 256 bytes, so 0x001000 stands for address 0x100000.
int64_t ImageHead::GetSecBl2BnHdAdFrRsv1() const { return (reserved1 & 0xFFFFFF) << 8; }

int64_t ImageHead::ChkSecBl2BnHdAdValidFrRsv1(int64_t burn_headaddr) {
  if (burn_headaddr == 0) return 0;
  // Refuses addresses with bit 31 set. The value stored by SetNornamlBl2RamHdFlgToRsv1 reads back
  // as 0x80000000 and is therefore refused as an address.
  if (burn_headaddr & 0x80000000) return 0;
  return 1;
}

void ImageHead::SetBaud(int64_t agbaud) {
  if (agbaud == 0) {
    ctlinfo.baudratectrl = 0;
    return;
  }
  Log().log(fmt("SetBaud %d", agbaud));
  if (agbaud > 3200000) Log().logError(fmt("SetBaud agbaud %d large than 3200000", agbaud));
  int64_t agbaudtmp = agbaud / 100;
  // The rate is stored in hundreds with bit 15 set to mark it as present: 921600 becomes 9216, or
  // 0x2400, and then 0xA400. The mask keeps the rate out of bit 15; the limit above is only
  // logged.
  ctlinfo.baudratectrl = (agbaudtmp & 0x7FFF) + 0x8000;
}

// Returns the encoded control word, not the rate in baud.
int64_t ImageHead::GetBaud() const {
  Log().log(fmt("GetBaudCtrl 0x%x", ctlinfo.baudratectrl));
  return ctlinfo.baudratectrl;
}

void ImageHead::UpdateGpp() {
  gpppkg = osprin::GppTest();
  // An empty package leaves the reserved area as it was, so a fresh header still announces
  // nothing.
  if (gpppkg->empty()) {
    support::print_out("UpdateGpp: no general package info");
    return;
  }
  reservearea.ReservedAreaId = OPTHRESERVEDAREAID;
  reservearea.ReservedAreaSize = static_cast<int64_t>(gpppkg->size());
  Log().log(fmt("UpdateGpp size %d", reservearea.ReservedAreaSize));
}

Bytes ImageHead::ShaBytesOverWrite(Bytes sha_bytes, int64_t is224) { return WidenSha(std::move(sha_bytes), is224, "imghd"); }

void ImageHead::UpdateRsv0DribbleCfg(int64_t dld_dribble_en) {
  if (imgbody.burnaddr == 0) {
    Log().logWarn("UpdateDribbleCfg before burnaddr config");
    return;
  }
  // The second argument is 0 only when dribble is enabled and the address is a multiple of 64 KB.
  // Enabled, 0x20000 gives (1, 0) and 0x24000 gives (1, 1); disabled gives (0, 1).
  if (dld_dribble_en == 0)
    reserved0.update_dribble_cfg(0, 1);
  else if (imgbody.burnaddr & 0xFFFF)
    reserved0.update_dribble_cfg(1, 1);
  else
    reserved0.update_dribble_cfg(1, 0);
}

void ImageHead::StoreHash(std::span<const uint8_t> data, int64_t is224) {
  hashih = DigestWiden(data, is224, "imghd");
  Log().log(fmt("Update Image Head Hash  %s", trans(hashih)));
}

void ImageHead::UpdateHashIH(int64_t hashtype, int64_t is224) {
  // The hash field is part of the encoding, so it is zeroed first; otherwise the result would
  // depend on the previous hash. The type code must also be set before encoding. It does not
  // choose the digest, which follows is224.
  hashih = Bytes(32, 0);
  ctlinfo.hashtype = hashtype == 1 ? 0xAA : hashtype == 2 ? 0xDD : 0xEE;
  StoreHash(to_bytes(), is224);
}

void ImageHead::UpdSignAgHashIHStubTest(int64_t hashtype, int64_t is224) {
  hashih = Bytes(32, 0);
  ctlinfo.hashtype = hashtype == 1 ? 0xAA : hashtype == 2 ? 0xDD : 0xEE;
  support::ByteWriter w(kFixedSize);
  w.bytes(verinfo.to_bytes());
  put_uint(w, imgnum, 4);
  // These 12 zero bytes stand in for the control word and both reserved words, so the hash does
  // not change with baud rate, pull-up or dribble settings.
  w.zeros(12);
  w.bytes(hashih);
  w.bytes(imgbody.to_bytes());
  w.bytes(reservearea.to_bytes());
  // Announced but absent patch bytes are left out here, where to_bytes would throw.
  if (AnnouncesGpp() && gpppkg) w.bytes(*gpppkg);
  StoreHash(w.data(), is224);
}

}  // namespace image
