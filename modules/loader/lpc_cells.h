/*
 * Defines the loader's command numbers and the cells that hold command parameters and replies. A
 * caller fills a cell through its Assign and Set methods or its public fields, then to_bytes
 * produces the data part of the command, as the burn trigger does with its cell. Fields are kept
 * as 64-bit integers so that a value outside its wire width survives until the encoder can refuse
 * it. Each cell also has a RecordMembers list guarded by a compile-time check, so the fields and
 * the list have to change together. Reset prepares a cell for reuse, but several cells keep some
 * fields through it.
 */
#pragma once
// Data cells of the loader commands. Every integer goes out unsigned and
// little-endian with exactly its width; a value that does not fit makes
// to_bytes fail instead of being cut.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "support/bytes.h"
#include "support/member_list.h"

namespace osmund {

using support::Bytes;

// Command codes.
inline constexpr int LpcFlashErase = 0x10;
inline constexpr int LpcMemRead = 0x21;
inline constexpr int LpcMemWrite = 0x22;
inline constexpr int LpcFlhBlkRead = 0x24;
inline constexpr int LPCFlhUUIDRd = 0x25;
inline constexpr int LPCMiscFetch = 0x26;
inline constexpr int LpcEFuseRead = 0x31;
inline constexpr int LpcEFuseBurn = 0x32;
inline constexpr int LpcEFuseRawBitsRead = 0x33;
inline constexpr int LpcEFuseRawBitsBurn = 0x34;
inline constexpr int LpcBurnOne = 0x42;
inline constexpr int LpcGetBurnStatus = 0x44;
inline constexpr int LpcKeepAlive = 0xA1;
inline constexpr int LpcSysReset = 0xAA;
inline constexpr int LpcBl1SecDldCtxNego = 0xDC;
inline constexpr int LpcTransExtendCmd = 0xE0;

// Extended command numbers.
inline constexpr int LpcETCSwtRstToPwDn = 0x100;
inline constexpr int LpcETCRunTmCfg = 0x101;
inline constexpr int LpcETCTurnSecDld = 0x110;
inline constexpr int LpcETCErsExtFlh = 0x140;
inline constexpr int LpcETCBurnExtImg = 0x142;

// Command-id pair outside secure mode.
inline constexpr int LPC_ORG_CIDV = 0x4C;
// The bitwise complement of LPC_ORG_CIDV: 0x4C ^ 0xB3 = 0xFF.
inline constexpr int LPC_ORG_NCIDV = 0xB3;

// Reply frame.
inline constexpr int RspFixLen = 6;
inline constexpr int RspCrcLen = 4;
inline constexpr int MaxRspDataLen = 0x100;
inline constexpr int FlhBlkRdRspFakeLen = 0xFA;
inline constexpr int MaxRspFlhBlkRdDataLen = 0x10000;
// The burn trigger compares the result of MsgProcess with this value before it looks at the
// reply's NackErrorCode.
inline constexpr int NACK = 1;
// The size of the pattern LPCResetRspCell builds: two 32-bit words.
inline constexpr int LpcSysResetAckRspCellLen = 8;
inline constexpr int LpcSysResetNackRspDataLen = 4;

// Miscellaneous fetch instances.
inline constexpr int MiscFetchChipIDInst = 1;
inline constexpr int MiscFetchFbDevVerInst = 2;
inline constexpr int MiscFetchPlatBitsInst = 0x11;
inline constexpr int MiscFetchPubKInfoInst = 0x12;

inline constexpr uint32_t DKBIDENTIFIER = 0x444B4249;

// Words shared with the agent.
// The agent answers the same preamble word after its download and for sync.
inline constexpr uint32_t LpcPreambleWord = 0x5AC3A56D;
// Placed in the negotiation cell by SecNegoForceCrTest; without that call the field starts as 0.
inline constexpr uint32_t SecDldForceTestWord = 0x54534643;
// The same number as the default of ResetRspChars in LPCResetRspCell, which spells it out itself,
// so a change here has to be made there too.
inline constexpr uint32_t LpcResetAckWord = 0x2E707372;

// Optional parameters a caller may pass along with a command. A StorageId of 0 counts as not
// given: BurnOneExtTrigFor copies only a nonzero one into its cell, and it accepts a null pointer
// in place of the whole object.
class LPCOptPara {
 public:
  void SetOptStorage(int64_t id) { StorageId = id; }
  int64_t StorageId = 0;
};
// The pointer parameter is unnamed and never read; its type alone selects the overload for this
// class. The other cells follow the same pattern.
constexpr auto RecordMembers(const LPCOptPara*) {
  using C = LPCOptPara;
  return support::Members{RECORD_MEMBER(C, StorageId)};
}
// Stops the build when the list and the class disagree, so a new field has to be entered in
// RecordMembers as well.
static_assert(support::ListsEveryMember<LPCOptPara>());

// Address and length of an erase, 8 bytes on the wire. A length of 0x100000000 stays intact in the
// 64-bit field and is refused by to_bytes, where a 32-bit field would have turned it into 0.
class LPCMemEraseCell {
 public:
  void Reset() { EraseLen = EraseAddr = 0; }
  // Takes the address first, while the fields and the wire have the length first; mind this when
  // filling the fields directly.
  void Assign(int64_t addr, int64_t len) {
    EraseAddr = addr;
    EraseLen = len;
  }
  Bytes to_bytes() const;
  int64_t EraseLen = 0;
  int64_t EraseAddr = 0;
};
constexpr auto RecordMembers(const LPCMemEraseCell*) {
  using C = LPCMemEraseCell;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, EraseLen), RECORD_MEMBER(C, EraseAddr)};
}
static_assert(support::ListsEveryMember<LPCMemEraseCell>());

// Address and length of a memory read, in the same 8-byte layout as the erase cell.
class LPCMemRdCell {
 public:
  void Reset() { RdLen = RdAddr = 0; }
  void Assign(int64_t addr, int64_t len) {
    RdAddr = addr;
    RdLen = len;
  }
  Bytes to_bytes() const;
  int64_t RdLen = 0;
  int64_t RdAddr = 0;
};
constexpr auto RecordMembers(const LPCMemRdCell*) {
  using C = LPCMemRdCell;
  return support::Members{RECORD_MEMBER(C, RdLen), RECORD_MEMBER(C, RdAddr)};
}
static_assert(support::ListsEveryMember<LPCMemRdCell>());

class LPCMemWrCell {
 public:
  // Drops the data as well, so a cell reused for another write cannot send the previous payload.
  void Reset() {
    WrLen = WrAddr = 0;
    Data.reset();
  }
  void Assign(int64_t addr, int64_t len) {
    WrAddr = addr;
    WrLen = len;
  }
  // Leaves WrLen alone, so the caller has to give the matching length through Assign.
  void AssignWrData(Bytes data) { Data = std::move(data); }
  Bytes to_bytes() const;
  int64_t WrLen = 0;
  int64_t WrAddr = 0;
  // No value and an empty value encode alike: neither adds a byte after the header.
  std::optional<Bytes> Data;
};
constexpr auto RecordMembers(const LPCMemWrCell*) {
  using C = LPCMemWrCell;
  return support::Members{RECORD_MEMBER(C, WrLen), RECORD_MEMBER(C, WrAddr), RECORD_MEMBER(C, Data)};
}
static_assert(support::ListsEveryMember<LPCMemWrCell>());

// A block read with two optional additions, a storage id and a named external storage. Each has
// its own presence rule: a nonzero StorageId for the first, ExtStorInfoExist equal to 1 for the
// second.
class LPCFlhBlkRdCell {
 public:
  // The external name and its length stay behind, but they are not sent while ExtStorInfoExist is
  // 0.
  void Reset() { RdLen = RdAddr = StorageId = ExtStorInfoExist = 0; }
  // Sets RdLen to 1 on each call, so a different count has to be stored after Assign, not before.
  void Assign(int64_t addr) {
    RdLen = 1;
    RdAddr = addr;
  }
  void SetOptStorage(int64_t id) { StorageId = id; }
  // The length is sent as the caller gives it and is not measured from the name. Setting the flag
  // here is what makes to_bytes include the element.
  void SetOptExtStorInfo(const std::string& name, int64_t name_len) {
    ExtStorInfoExist = 1;
    ExtStorNameLen = name_len;
    ExtStorNameArr = name;
  }
  Bytes to_bytes() const;
  int64_t RdLen = 0;
  int64_t RdAddr = 0;
  // Tag bytes come first in each optional element: 1 marks the storage id, 2 the external storage
  // information.
  int64_t StorageIEI = 1;
  int64_t StorageId = 0;
  int64_t ExtStorInfoIEI = 2;
  int64_t ExtStorInfoRsv = 0;
  int64_t ExtStorNameLen = 0;
  std::string ExtStorNameArr;
  int64_t ExtStorInfoExist = 0;
};
constexpr auto RecordMembers(const LPCFlhBlkRdCell*) {
  using C = LPCFlhBlkRdCell;
  return support::Members{
      RECORD_MEMBER(C, RdLen),          RECORD_MEMBER(C, RdAddr),         RECORD_MEMBER(C, StorageIEI),
      RECORD_MEMBER(C, StorageId),      RECORD_MEMBER(C, ExtStorInfoIEI), RECORD_MEMBER(C, ExtStorInfoRsv),
      RECORD_MEMBER(C, ExtStorNameLen), RECORD_MEMBER(C, ExtStorNameArr), RECORD_MEMBER(C, ExtStorInfoExist)};
}
static_assert(support::ListsEveryMember<LPCFlhBlkRdCell>());

// Names the storage whose UUID is read. It encodes to two bytes, the tag and the id.
class LPCUUIDRdCell {
 public:
  LPCUUIDRdCell();
  void Reset();
  Bytes to_bytes() const;
  int64_t StorageIEI = 1;
  // This 0 does not last: the constructor calls Reset, which selects tessary::StorIdApFlash, so a
  // new cell and a reset one are alike.
  int64_t StorageId = 0;
};
constexpr auto RecordMembers(const LPCUUIDRdCell*) {
  using C = LPCUUIDRdCell;
  return support::Members{RECORD_MEMBER(C, StorageIEI), RECORD_MEMBER(C, StorageId)};
}
static_assert(support::ListsEveryMember<LPCUUIDRdCell>());

// A fetch instance number followed by parameters of any length. No length field is sent for them,
// and an empty parameter block leaves just the 4-byte number.
class LPCMiscFetchCell {
 public:
  void Reset() {
    FetchInst = 0;
    InstParaData.clear();
  }
  void SetInstPara(Bytes b) { InstParaData = std::move(b); }
  Bytes to_bytes() const;
  int64_t FetchInst = 0;
  Bytes InstParaData;
};
constexpr auto RecordMembers(const LPCMiscFetchCell*) {
  using C = LPCMiscFetchCell;
  return support::Members{RECORD_MEMBER(C, FetchInst), RECORD_MEMBER(C, InstParaData)};
}
static_assert(support::ListsEveryMember<LPCMiscFetchCell>());

// Holds the answer of a fetch as plain bytes; to_bytes returns a copy of them unchanged.
class LPCMiscFetchRspData {
 public:
  void Reset() { FetchRspBytes.clear(); }
  void SetRspBytes(Bytes b) { FetchRspBytes = std::move(b); }
  Bytes to_bytes() const { return FetchRspBytes; }
  Bytes FetchRspBytes;
};
constexpr auto RecordMembers(const LPCMiscFetchRspData*) {
  using C = LPCMiscFetchRspData;
  return support::Members{RECORD_MEMBER(C, FetchRspBytes)};
}
static_assert(support::ListsEveryMember<LPCMiscFetchRspData>());

// Pairs a fetch request with its answer. The request is shared with whoever set it and may be
// null, so check GetFetchCell before using it; the answer has no value until SetFetchRspData
// supplies one, which differs from an empty answer.
class LPCMiscFetchCtx {
 public:
  void SetFetchCell(std::shared_ptr<LPCMiscFetchCell> c) { tMiscFetchCell = std::move(c); }
  void SetFetchRspData(std::optional<Bytes> d) { tMiscFetchRspData = std::move(d); }
  // Returns a reference to the member, so a later SetFetchCell changes what the caller sees
  // through it.
  const std::shared_ptr<LPCMiscFetchCell>& GetFetchCell() const { return tMiscFetchCell; }
  const std::optional<Bytes>& GetFetchRspData() const { return tMiscFetchRspData; }
  std::shared_ptr<LPCMiscFetchCell> tMiscFetchCell;
  std::optional<Bytes> tMiscFetchRspData;
};
// The fetch reads its own copy of the host's cell (the host may set none);
// the answer is the data.
constexpr auto RecordMembers(const LPCMiscFetchCtx*) {
  using C = LPCMiscFetchCtx;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, tMiscFetchCell, support::copied, support::nullable),
                          RECORD_MEMBER(C, tMiscFetchRspData)};
}
static_assert(support::ListsEveryMember<LPCMiscFetchCtx>());

class LPCTurnBl1SecDldCell {
 public:
  void Reset() { CfgOrTest = TestBlSecDldType = TestDlySec = LimitBlSecDldInCult = 0; }
  // The argument order is not the wire order. Assign(1, 2, 3, 4) puts limit 2 last, so the cell
  // starts 01 03 04 02 before its 28 zero bytes.
  void Assign(int64_t cfg_or_test, int64_t limit, int64_t test_type, int64_t delay) {
    CfgOrTest = cfg_or_test;
    LimitBlSecDldInCult = limit;
    TestBlSecDldType = test_type;
    TestDlySec = delay;
  }
  Bytes to_bytes() const;
  int64_t CfgOrTest = 0;
  int64_t TestBlSecDldType = 0;
  int64_t TestDlySec = 0;
  int64_t LimitBlSecDldInCult = 0;
};
constexpr auto RecordMembers(const LPCTurnBl1SecDldCell*) {
  using C = LPCTurnBl1SecDldCell;
  return support::Members{RECORD_MEMBER(C, CfgOrTest), RECORD_MEMBER(C, TestBlSecDldType), RECORD_MEMBER(C, TestDlySec),
                          RECORD_MEMBER(C, LimitBlSecDldInCult)};
}
static_assert(support::ListsEveryMember<LPCTurnBl1SecDldCell>());

// Keeps two separate things: the fixed pattern in ResetRspBytes and the received reply in Data.
// from_bytes stores the reply without checking it, and to_bytes returns the pattern rather than
// the reply, so a comparison of the two is up to the caller.
class LPCResetRspCell {
 public:
  LPCResetRspCell();
  void Reset() { Data.reset(); }
  void from_bytes(Bytes d) { Data = std::move(d); }
  // The acknowledgement pattern.
  Bytes to_bytes() const { return ResetRspBytes; }
  // Sent low byte first, so the pattern reads 72 73 70 2E and then 5A four times.
  int64_t ResetRspChars = 0x2E707372;
  int64_t ResetRspFix5A = 0x5A5A5A5A;
  Bytes ResetRspBytes;
  std::optional<Bytes> Data;
};
constexpr auto RecordMembers(const LPCResetRspCell*) {
  using C = LPCResetRspCell;
  return support::Members{RECORD_MEMBER(C, ResetRspChars), RECORD_MEMBER(C, ResetRspFix5A),
                          RECORD_MEMBER(C, ResetRspBytes), RECORD_MEMBER(C, Data)};
}
static_assert(support::ListsEveryMember<LPCResetRspCell>());

// Parameters of the secure download negotiation: the force-test word, a signature, a 16-bit
// command id split into two bytes, and a development upgrade flag, with reserved bytes between and
// after them. The constructor sizes the byte arrays, and the cell's layout relies on those sizes.
class LPCSecDldNegoCell {
 public:
  LPCSecDldNegoCell();
  // Clears the signature, the command id and the upgrade flag. The force-test word and the
  // reserved bytes keep their values.
  void Reset();
  void SecNegoForceCrTest() { SecDldForceTestMagic = SecDldForceTestWord; }
  // Takes the bytes as they are, without a length check; the layout expects 64.
  void SetSignBytes(Bytes b) { AgImgEcdsaSignBytes = std::move(b); }
  // Splits the low 16 bits: 0x1234 gives low byte 0x34 and high byte 0x12. Higher bits are masked
  // off here, so 0x11234 gives the same pair and to_bytes sees nothing out of range.
  void SetMapSecLpcCId(int64_t word16) {
    SecDldLpcCIDByteLo = word16 & 0xFF;
    SecDldLpcCIDByteHi = (word16 >> 8) & 0xFF;
  }
  void SetBLImgDevelopUpgFlag(int64_t v) { BLImgDevelopUpgEn = v; }
  Bytes to_bytes() const;
  int64_t SecDldForceTestMagic = 0;
  Bytes AgImgEcdsaSignBytes;
  int64_t SecDldLpcCIDByteLo = 0;
  int64_t SecDldLpcCIDByteHi = 0;
  Bytes RsvBytesA;
  int64_t BLImgDevelopUpgEn = 0;
  Bytes RsvBytesB;
};
constexpr auto RecordMembers(const LPCSecDldNegoCell*) {
  using C = LPCSecDldNegoCell;
  return support::Members{RECORD_MEMBER(C, SecDldForceTestMagic),
                          RECORD_MEMBER(C, AgImgEcdsaSignBytes),
                          RECORD_MEMBER(C, SecDldLpcCIDByteLo),
                          RECORD_MEMBER(C, SecDldLpcCIDByteHi),
                          RECORD_MEMBER(C, RsvBytesA),
                          RECORD_MEMBER(C, BLImgDevelopUpgEn),
                          RECORD_MEMBER(C, RsvBytesB)};
}
static_assert(support::ListsEveryMember<LPCSecDldNegoCell>());

// The device's side of the negotiation, one byte per field on the wire but widened to 64 bits
// here. Since from_bytes overwrites only what the data covers, a field may hold its initial 0 or a
// value from an earlier decode after short data.
class PeerSecDldMgrData {
 public:
  explicit PeerSecDldMgrData(std::string mod_name) : ModName(std::move(mod_name)), RsvBytes(7, 0) {}
  void from_bytes(std::span<const uint8_t> data);
  static constexpr int AgSecDldCtxCreatNone = 0;
  static constexpr int AgSecDldCtxCreatSuc = 1;
  // Nine decoded bytes plus seven reserved ones.
  static constexpr int FixedByteLen = 16;
  std::string ModName;
  int64_t AgFuseSecurityEn = 0;
  int64_t AgFuseDldDisable = 0;
  int64_t AgMuxVectLegal = 0;
  int64_t AgBRomOrBL1SecDldVect = 0;
  int64_t AgBL1SecDldCtxValid = 0;
  int64_t AgSecDldCtxCreatRequired = 0;
  int64_t AgSecDldCtxCreatResult = 0;
  int64_t AgSecDldCtxMapCIDLo = 0;
  int64_t AgSecDldCtxMapCIDHi = 0;
  // Stays at the seven zeros set by the constructor; from_bytes does not copy the reserved bytes
  // into it.
  Bytes RsvBytes;
};
constexpr auto RecordMembers(const PeerSecDldMgrData*) {
  using C = PeerSecDldMgrData;
  return support::Members{RECORD_MEMBER(C, ModName),
                          RECORD_MEMBER(C, AgFuseSecurityEn),
                          RECORD_MEMBER(C, AgFuseDldDisable),
                          RECORD_MEMBER(C, AgMuxVectLegal),
                          RECORD_MEMBER(C, AgBRomOrBL1SecDldVect),
                          RECORD_MEMBER(C, AgBL1SecDldCtxValid),
                          RECORD_MEMBER(C, AgSecDldCtxCreatRequired),
                          RECORD_MEMBER(C, AgSecDldCtxCreatResult),
                          RECORD_MEMBER(C, AgSecDldCtxMapCIDLo),
                          RECORD_MEMBER(C, AgSecDldCtxMapCIDHi),
                          RECORD_MEMBER(C, RsvBytes)};
}
static_assert(support::ListsEveryMember<PeerSecDldMgrData>());

class LPCSecDldNegoRspCell {
 public:
  // The module name is handed on to the peer data, which logs short replies under it.
  explicit LPCSecDldNegoRspCell(const std::string& mod_name) : ModName(mod_name), tPeerSecDldMgrData(mod_name) {}
  // Reads the first 22 bytes; shorter data decodes what is there.
  void from_bytes(std::span<const uint8_t> data);
  // Only the exact value 1 counts as success; any other byte, or a reply too short to hold it,
  // gives 0 on a new cell.
  int ChkNegoSuc() const { return SecDldNegoSuc == 1 ? 1 : 0; }
  int GetDefinedCellLen() const { return DefinedCellLen; }
  int64_t GetNegoResultBitMap() const { return tNegoResultBitMap; }
  int64_t GetNegoRspResultMd() const { return SecDldNegoResultMd; }
  static constexpr int SecDldNegoSecNotSup = 0;
  static constexpr int SecDldNegoSecSupport = 1;
  std::string ModName;
  PeerSecDldMgrData tPeerSecDldMgrData;
  int64_t tNegoResultBitMap = 0;
  int64_t SecDldNegoSuc = 0;
  int64_t SecDldNegoResultMd = 0;
  // 16 peer bytes, 4 for the bitmap and 1 each for the success flag and the result mode: 22.
  int DefinedCellLen = PeerSecDldMgrData::FixedByteLen + 6;
};
constexpr auto RecordMembers(const LPCSecDldNegoRspCell*) {
  using C = LPCSecDldNegoRspCell;
  return support::Members{
      RECORD_MEMBER(C, ModName),       RECORD_MEMBER(C, tPeerSecDldMgrData), RECORD_MEMBER(C, tNegoResultBitMap),
      RECORD_MEMBER(C, SecDldNegoSuc), RECORD_MEMBER(C, SecDldNegoResultMd), RECORD_MEMBER(C, DefinedCellLen)};
}
static_assert(support::ListsEveryMember<LPCSecDldNegoRspCell>());

// The image to burn, 4 bytes, or 6 when a storage id is set. The plain burn trigger sends the
// short form; the extended one calls SetOptStorage first when the caller supplied a nonzero id.
class LPCBurnOneCell {
 public:
  // StorageIEI keeps its tag value, so a reset cell can take a storage id again straight away.
  void Reset() { ImageId = StorageId = 0; }
  void Assign(int64_t id) { ImageId = id; }
  void SetOptStorage(int64_t id) { StorageId = id; }
  Bytes to_bytes() const;
  int64_t StorageIEI = 1;
  int64_t StorageId = 0;
  int64_t ImageId = 0;
};
constexpr auto RecordMembers(const LPCBurnOneCell*) {
  using C = LPCBurnOneCell;
  return support::Members{RECORD_MEMBER(C, StorageIEI), RECORD_MEMBER(C, StorageId), RECORD_MEMBER(C, ImageId)};
}
static_assert(support::ListsEveryMember<LPCBurnOneCell>());

// A tagged one-byte mode. Both bytes are written even when the mode is 0, so 0 is sent as a real
// value and not treated as absent.
class ETCTermMdCell {
 public:
  void Reset() {
    TermMdIEI = 1;
    TermMdType = 0;
  }
  void SetTermMdType(int64_t t) { TermMdType = t; }
  Bytes to_bytes() const;
  int64_t TermMdIEI = 1;
  int64_t TermMdType = 0;
};
constexpr auto RecordMembers(const ETCTermMdCell*) {
  using C = ETCTermMdCell;
  return support::Members{RECORD_MEMBER(C, TermMdIEI), RECORD_MEMBER(C, TermMdType)};
}
static_assert(support::ListsEveryMember<ETCTermMdCell>());

// Describes an image to burn into a named external storage. The name element comes first, followed
// by four 32-bit numbers in the order they are declared.
class ETCBurnExtImgIE {
 public:
  void Reset();
  // Also sets ExtStorNameLen from the name.
  Bytes to_bytes();
  // Sets the width of the name field and so the size of the whole element. Reset does not touch
  // it.
  int64_t NameMaxLen = 15;
  int64_t IEI = 0x10;
  // Overwritten by each to_bytes call with the length of the name actually sent, so a value set by
  // hand has no effect on the wire.
  int64_t ExtStorNameLen = 0;
  std::string ExtStorNameStr;
  int64_t ImageId = 0;
  int64_t BurnBaseAddr = 0;
  int64_t BurnFileOffst = 0;
  int64_t BurnFileSz = 0;
};
constexpr auto RecordMembers(const ETCBurnExtImgIE*) {
  using C = ETCBurnExtImgIE;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, NameMaxLen),     RECORD_MEMBER(C, IEI),
                          RECORD_MEMBER(C, ExtStorNameLen), RECORD_MEMBER(C, ExtStorNameStr),
                          RECORD_MEMBER(C, ImageId),        RECORD_MEMBER(C, BurnBaseAddr),
                          RECORD_MEMBER(C, BurnFileOffst),  RECORD_MEMBER(C, BurnFileSz)};
}
static_assert(support::ListsEveryMember<ETCBurnExtImgIE>());

// Describes a range to erase in a named external storage. It has the burn element's layout with
// one number fewer and tag 0x12 in place of 0x10, which makes 17 + 12 = 29 bytes at the default
// name width.
class ETCErsEFStorIE {
 public:
  void Reset();
  // The address goes into EraseFileOffst. StorBaseAddr is not changed and has to be set directly.
  void Assign(int64_t addr, int64_t size) {
    EraseFileOffst = addr;
    EraseFileSz = size;
  }
  Bytes to_bytes();
  int64_t NameMaxLen = 15;
  int64_t IEI = 0x12;
  int64_t ExtStorNameLen = 0;
  std::string ExtStorNameStr;
  int64_t StorBaseAddr = 0;
  int64_t EraseFileOffst = 0;
  int64_t EraseFileSz = 0;
};
constexpr auto RecordMembers(const ETCErsEFStorIE*) {
  using C = ETCErsEFStorIE;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, NameMaxLen),     RECORD_MEMBER(C, IEI),
                          RECORD_MEMBER(C, ExtStorNameLen), RECORD_MEMBER(C, ExtStorNameStr),
                          RECORD_MEMBER(C, StorBaseAddr),   RECORD_MEMBER(C, EraseFileOffst),
                          RECORD_MEMBER(C, EraseFileSz)};
}
static_assert(support::ListsEveryMember<ETCErsEFStorIE>());

// Carries an extended command number, its data and later the reply. The number has a 32-bit field
// because the extended commands, from 0x100 up, do not fit in one byte. Request and reply bytes
// are stored apart, so saving a reply leaves the request ready to be encoded again.
class LPCExtendCmdCell {
 public:
  explicit LPCExtendCmdCell(int64_t cmd) : ExtendCmd(cmd) {}
  // Clears the command number given to the constructor too, so ExtendCmd must be set again before
  // the cell is reused.
  void Reset() {
    ExtendCmd = ExtCmdDataLen = 0;
    ExtCmdDataBytes.reset();
    RspDataBytes.clear();
  }
  void AssignDataBytes(std::optional<Bytes> b) {
    // The size has to be taken before the move on the next line, which empties the source. Three
    // bytes give a length of 3; no value gives 0, and to_bytes then writes just the 8-byte header.
    ExtCmdDataLen = b ? static_cast<int64_t>(b->size()) : 0;
    ExtCmdDataBytes = std::move(b);
  }
  Bytes to_bytes() const;
  void SaveRspBytes(Bytes b) { RspDataBytes = std::move(b); }
  const Bytes& GetRspBytes() const { return RspDataBytes; }
  int64_t ExtendCmd = 0;
  int64_t ExtCmdDataLen = 0;
  // An empty value and no value produce the same bytes, since both have length 0.
  std::optional<Bytes> ExtCmdDataBytes;
  Bytes RspDataBytes;
};
constexpr auto RecordMembers(const LPCExtendCmdCell*) {
  using C = LPCExtendCmdCell;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, ExtendCmd), RECORD_MEMBER(C, ExtCmdDataLen),
                          RECORD_MEMBER(C, ExtCmdDataBytes), RECORD_MEMBER(C, RspDataBytes)};
}
static_assert(support::ListsEveryMember<LPCExtendCmdCell>());

}  // namespace osmund
