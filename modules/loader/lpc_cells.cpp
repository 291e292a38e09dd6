/*
 * Turns the loader's command cells into the bytes sent to the device and decodes the negotiation
 * reply. Each encoder appends its fields to a ByteWriter in wire order, passing integers through a
 * range check that carries the field's name, and adds optional elements only when their field is
 * set. The two external storage elements share one helper for the tagged name, which also writes
 * the name length back into the cell. Decoding goes the other way: the reply cell hands its first
 * 16 bytes to the peer data and reads the rest itself, keeping old values where bytes run out.
 */
#include "loader/lpc_cells.h"

#include "common/tessary.h"
#include "loader/lpc_trace.h"
#include "support/fit.h"
#include "support/pytext.h"
#include "support/stor_name.h"

namespace osmund {

using support::ByteWriter;
using support::fit_u32;
using support::fit_u8;

// The length goes before the address, the reverse of Assign's argument order. Assign(0x1000, 0x20)
// yields 20 00 00 00 00 10 00 00.
Bytes LPCMemEraseCell::to_bytes() const {
  ByteWriter w;
  w.u32(fit_u32(EraseLen, "EraseLen")).u32(fit_u32(EraseAddr, "EraseAddr"));
  return w.take();
}

Bytes LPCMemRdCell::to_bytes() const {
  ByteWriter w;
  w.u32(fit_u32(RdLen, "RdLen")).u32(fit_u32(RdAddr, "RdAddr"));
  return w.take();
}

// WrLen is sent as stored, not measured from Data; without Data only the 8-byte header goes out.
Bytes LPCMemWrCell::to_bytes() const {
  ByteWriter w;
  w.u32(fit_u32(WrLen, "WrLen")).u32(fit_u32(WrAddr, "WrAddr"));
  if (Data) w.bytes(*Data);
  return w.take();
}

// The 8-byte base may be followed by a 2-byte storage element and then by the external storage
// element, in that order. StorageId 0 means the storage element is left out.
Bytes LPCFlhBlkRdCell::to_bytes() const {
  ByteWriter w;
  w.u32(fit_u32(RdLen, "RdLen")).u32(fit_u32(RdAddr, "RdAddr"));
  if (StorageId != 0) w.u8(fit_u8(StorageIEI, "StorageIEI")).u8(fit_u8(StorageId, "StorageId"));
  if (ExtStorInfoExist == 1) {
    w.u8(fit_u8(ExtStorInfoIEI, "ExtStorInfoIEI"));
    w.u24(static_cast<uint32_t>(support::fit_unsigned(ExtStorInfoRsv, 24, "ExtStorInfoRsv")));
    w.u8(fit_u8(ExtStorNameLen, "ExtStorNameLen"));
    w.fixed(support::to_bytes(support::ext_stor_name_field(ExtStorNameArr)), support::kExtStorNameMaxLen);
  }
  return w.take();
}

LPCUUIDRdCell::LPCUUIDRdCell() { Reset(); }

void LPCUUIDRdCell::Reset() {
  StorageIEI = 1;
  StorageId = tessary::StorIdApFlash;
}

// The storage element is written even when StorageId is 0, unlike in the block read and burn
// cells.
Bytes LPCUUIDRdCell::to_bytes() const {
  ByteWriter w;
  w.u8(fit_u8(StorageIEI, "StorageIEI")).u8(fit_u8(StorageId, "StorageId"));
  return w.take();
}

Bytes LPCMiscFetchCell::to_bytes() const {
  ByteWriter w;
  w.u32(fit_u32(FetchInst, "FetchInst"));
  if (!InstParaData.empty()) w.bytes(InstParaData);
  return w.take();
}

// Four single bytes and 28 zeros make a fixed 32-byte cell.
Bytes LPCTurnBl1SecDldCell::to_bytes() const {
  ByteWriter w;
  w.u8(fit_u8(CfgOrTest, "CfgOrTest"))
      .u8(fit_u8(TestBlSecDldType, "TestBlSecDldType"))
      .u8(fit_u8(TestDlySec, "TestDlySec"))
      .u8(fit_u8(LimitBlSecDldInCult, "LimitBlSecDldInCult"))
      .zeros(28);
  return w.take();
}

// The 8 pattern bytes are built once here; changing either number afterwards does not alter them.
LPCResetRspCell::LPCResetRspCell() {
  ByteWriter w;
  w.u32(static_cast<uint32_t>(ResetRspChars)).u32(static_cast<uint32_t>(ResetRspFix5A));
  ResetRspBytes = w.take();
}

LPCSecDldNegoCell::LPCSecDldNegoCell() : AgImgEcdsaSignBytes(64, 0), RsvBytesA(2, 0), RsvBytesB(7, 0) {}

void LPCSecDldNegoCell::Reset() {
  AgImgEcdsaSignBytes.assign(64, 0);
  SecDldLpcCIDByteLo = SecDldLpcCIDByteHi = 0;
  BLImgDevelopUpgEn = 0;
}

// With the byte arrays at their constructed sizes the cell is 4 + 64 + 1 + 1 + 2 + 1 + 7 = 80
// bytes. The arrays are written at their current length, so another signature size would shift the
// fields behind it.
Bytes LPCSecDldNegoCell::to_bytes() const {
  ByteWriter w;
  w.u32(fit_u32(SecDldForceTestMagic, "SecDldForceTestMagic"))
      .bytes(AgImgEcdsaSignBytes)
      .u8(fit_u8(SecDldLpcCIDByteLo, "SecDldLpcCIDByteLo"))
      .u8(fit_u8(SecDldLpcCIDByteHi, "SecDldLpcCIDByteHi"))
      .bytes(RsvBytesA)
      .u8(fit_u8(BLImgDevelopUpgEn, "BLImgDevelopUpgEn"))
      .bytes(RsvBytesB);
  return w.take();
}

// Short data is logged but still decoded as far as it goes: 5 bytes set the first five fields and
// leave the other four unchanged.
void PeerSecDldMgrData::from_bytes(std::span<const uint8_t> data) {
  if (data.size() < static_cast<size_t>(FixedByteLen)) {
    Log(ModName)->logError(support::py::fmt("PeerSecDldMgrData data len %d, too short.", data.size()));
  }
  // The order of this list is the wire order, one byte per field.
  int64_t* fields[] = {&AgFuseSecurityEn,    &AgFuseDldDisable,         &AgMuxVectLegal,
                       &AgBRomOrBL1SecDldVect, &AgBL1SecDldCtxValid,    &AgSecDldCtxCreatRequired,
                       &AgSecDldCtxCreatResult, &AgSecDldCtxMapCIDLo,   &AgSecDldCtxMapCIDHi};
  for (size_t i = 0; i < 9 && i < data.size(); ++i) *fields[i] = data[i];
}

void LPCSecDldNegoRspCell::from_bytes(std::span<const uint8_t> data) {
  // The minimum is needed because first() must not be asked for more bytes than the span holds.
  tPeerSecDldMgrData.from_bytes(data.first(std::min<size_t>(16, data.size())));
  // The bitmap is read only when all four of its bytes are there; an 18-byte reply leaves it
  // unchanged.
  if (data.size() >= 20) tNegoResultBitMap = support::load_u32(data.data() + 16);
  if (data.size() > 20) SecDldNegoSuc = data[20];
  if (data.size() > 21) SecDldNegoResultMd = data[21];
}

Bytes LPCBurnOneCell::to_bytes() const {
  ByteWriter w;
  w.u32(fit_u32(ImageId, "ImageId"));
  if (StorageId != 0) w.u8(fit_u8(StorageIEI, "StorageIEI")).u8(fit_u8(StorageId, "StorageId"));
  return w.take();
}

Bytes ETCTermMdCell::to_bytes() const {
  ByteWriter w;
  w.u8(fit_u8(TermMdIEI, "TermMdIEI")).u8(fit_u8(TermMdType, "TermMdType"));
  return w.take();
}

namespace {

// Element tag, name length and the 15-byte name field; sets the length.
void put_name(ByteWriter& w, int64_t iei, const std::string& name, int64_t max_len, int64_t& name_len) {
  // The width must fit 8 bits because the name length travels in one byte.
  const size_t field = static_cast<size_t>(support::fit_unsigned(max_len, 8, "NameMaxLen"));
  const std::string_view n = support::ext_stor_name_field(name, field);
  // Written back through the reference so the cell's length matches what is sent, which is why
  // both callers' to_bytes are not const.
  name_len = static_cast<int64_t>(n.size());
  w.u8(fit_u8(iei, "IEI")).u8(fit_u8(name_len, "ExtStorNameLen"));
  w.fixed(support::to_bytes(n), field);
}

}  // namespace

void ETCBurnExtImgIE::Reset() {
  IEI = 0x10;
  ExtStorNameLen = 0;
  ExtStorNameStr.clear();
  ImageId = BurnBaseAddr = BurnFileOffst = BurnFileSz = 0;
}

// With the default 15-byte name field the element is 17 + 16 = 33 bytes.
Bytes ETCBurnExtImgIE::to_bytes() {
  ByteWriter w;
  put_name(w, IEI, ExtStorNameStr, NameMaxLen, ExtStorNameLen);
  w.u32(fit_u32(ImageId, "ImageId"))
      .u32(fit_u32(BurnBaseAddr, "BurnBaseAddr"))
      .u32(fit_u32(BurnFileOffst, "BurnFileOffst"))
      .u32(fit_u32(BurnFileSz, "BurnFileSz"));
  return w.take();
}

void ETCErsEFStorIE::Reset() {
  IEI = 0x12;
  ExtStorNameLen = 0;
  ExtStorNameStr.clear();
  StorBaseAddr = EraseFileOffst = EraseFileSz = 0;
}

Bytes ETCErsEFStorIE::to_bytes() {
  ByteWriter w;
  put_name(w, IEI, ExtStorNameStr, NameMaxLen, ExtStorNameLen);
  w.u32(fit_u32(StorBaseAddr, "StorBaseAddr"))
      .u32(fit_u32(EraseFileOffst, "EraseFileOffst"))
      .u32(fit_u32(EraseFileSz, "EraseFileSz"));
  return w.take();
}

Bytes LPCExtendCmdCell::to_bytes() const {
  ByteWriter w;
  // The data length is sent as stored; AssignDataBytes keeps it in step with the bytes.
  w.u32(fit_u32(ExtendCmd, "ExtendCmd")).u32(fit_u32(ExtCmdDataLen, "ExtCmdDataLen"));
  if (ExtCmdDataBytes) w.bytes(*ExtCmdDataBytes);
  return w.take();
}

}  // namespace osmund
