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
inline constexpr int LPC_ORG_NCIDV = 0xB3;

// Reply frame.
inline constexpr int RspFixLen = 6;
inline constexpr int RspCrcLen = 4;
inline constexpr int MaxRspDataLen = 0x100;
inline constexpr int FlhBlkRdRspFakeLen = 0xFA;
inline constexpr int MaxRspFlhBlkRdDataLen = 0x10000;
inline constexpr int NACK = 1;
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
inline constexpr uint32_t SecDldForceTestWord = 0x54534643;
inline constexpr uint32_t LpcResetAckWord = 0x2E707372;

class LPCOptPara {
 public:
  void SetOptStorage(int64_t id) { StorageId = id; }
  int64_t StorageId = 0;
};

class LPCMemEraseCell {
 public:
  void Reset() { EraseLen = EraseAddr = 0; }
  void Assign(int64_t addr, int64_t len) {
    EraseAddr = addr;
    EraseLen = len;
  }
  Bytes to_bytes() const;
  int64_t EraseLen = 0;
  int64_t EraseAddr = 0;
};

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

class LPCMemWrCell {
 public:
  void Reset() {
    WrLen = WrAddr = 0;
    Data.reset();
  }
  void Assign(int64_t addr, int64_t len) {
    WrAddr = addr;
    WrLen = len;
  }
  void AssignWrData(Bytes data) { Data = std::move(data); }
  Bytes to_bytes() const;
  int64_t WrLen = 0;
  int64_t WrAddr = 0;
  std::optional<Bytes> Data;
};

class LPCFlhBlkRdCell {
 public:
  void Reset() { RdLen = RdAddr = StorageId = ExtStorInfoExist = 0; }
  void Assign(int64_t addr) {
    RdLen = 1;
    RdAddr = addr;
  }
  void SetOptStorage(int64_t id) { StorageId = id; }
  void SetOptExtStorInfo(const std::string& name, int64_t name_len) {
    ExtStorInfoExist = 1;
    ExtStorNameLen = name_len;
    ExtStorNameArr = name;
  }
  Bytes to_bytes() const;
  int64_t RdLen = 0;
  int64_t RdAddr = 0;
  int64_t StorageIEI = 1;
  int64_t StorageId = 0;
  int64_t ExtStorInfoIEI = 2;
  int64_t ExtStorInfoRsv = 0;
  int64_t ExtStorNameLen = 0;
  std::string ExtStorNameArr;
  int64_t ExtStorInfoExist = 0;
};

class LPCUUIDRdCell {
 public:
  LPCUUIDRdCell();
  void Reset();
  Bytes to_bytes() const;
  int64_t StorageIEI = 1;
  int64_t StorageId = 0;
};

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

class LPCMiscFetchRspData {
 public:
  void Reset() { FetchRspBytes.clear(); }
  void SetRspBytes(Bytes b) { FetchRspBytes = std::move(b); }
  Bytes to_bytes() const { return FetchRspBytes; }
  Bytes FetchRspBytes;
};

class LPCMiscFetchCtx {
 public:
  void SetFetchCell(std::shared_ptr<LPCMiscFetchCell> c) { tMiscFetchCell = std::move(c); }
  void SetFetchRspData(std::optional<Bytes> d) { tMiscFetchRspData = std::move(d); }
  const std::shared_ptr<LPCMiscFetchCell>& GetFetchCell() const { return tMiscFetchCell; }
  const std::optional<Bytes>& GetFetchRspData() const { return tMiscFetchRspData; }
  std::shared_ptr<LPCMiscFetchCell> tMiscFetchCell;
  std::optional<Bytes> tMiscFetchRspData;
};

class LPCTurnBl1SecDldCell {
 public:
  void Reset() { CfgOrTest = TestBlSecDldType = TestDlySec = LimitBlSecDldInCult = 0; }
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

class LPCResetRspCell {
 public:
  LPCResetRspCell();
  void Reset() { Data.reset(); }
  void from_bytes(Bytes d) { Data = std::move(d); }
  // The acknowledgement pattern.
  Bytes to_bytes() const { return ResetRspBytes; }
  int64_t ResetRspChars = 0x2E707372;
  int64_t ResetRspFix5A = 0x5A5A5A5A;
  Bytes ResetRspBytes;
  std::optional<Bytes> Data;
};

class LPCSecDldNegoCell {
 public:
  LPCSecDldNegoCell();
  void Reset();
  void SecNegoForceCrTest() { SecDldForceTestMagic = SecDldForceTestWord; }
  void SetSignBytes(Bytes b) { AgImgEcdsaSignBytes = std::move(b); }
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

class PeerSecDldMgrData {
 public:
  explicit PeerSecDldMgrData(std::string mod_name) : ModName(std::move(mod_name)), RsvBytes(7, 0) {}
  void from_bytes(std::span<const uint8_t> data);
  static constexpr int AgSecDldCtxCreatNone = 0;
  static constexpr int AgSecDldCtxCreatSuc = 1;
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
  Bytes RsvBytes;
};

class LPCSecDldNegoRspCell {
 public:
  explicit LPCSecDldNegoRspCell(const std::string& mod_name) : ModName(mod_name), tPeerSecDldMgrData(mod_name) {}
  // Reads the first 22 bytes; shorter data decodes what is there.
  void from_bytes(std::span<const uint8_t> data);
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
  int DefinedCellLen = PeerSecDldMgrData::FixedByteLen + 6;
};

class LPCBurnOneCell {
 public:
  void Reset() { ImageId = StorageId = 0; }
  void Assign(int64_t id) { ImageId = id; }
  void SetOptStorage(int64_t id) { StorageId = id; }
  Bytes to_bytes() const;
  int64_t StorageIEI = 1;
  int64_t StorageId = 0;
  int64_t ImageId = 0;
};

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

class ETCBurnExtImgIE {
 public:
  void Reset();
  // Also sets ExtStorNameLen from the name.
  Bytes to_bytes();
  int64_t NameMaxLen = 15;
  int64_t IEI = 0x10;
  int64_t ExtStorNameLen = 0;
  std::string ExtStorNameStr;
  int64_t ImageId = 0;
  int64_t BurnBaseAddr = 0;
  int64_t BurnFileOffst = 0;
  int64_t BurnFileSz = 0;
};

class ETCErsEFStorIE {
 public:
  void Reset();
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

class LPCExtendCmdCell {
 public:
  explicit LPCExtendCmdCell(int64_t cmd) : ExtendCmd(cmd) {}
  void Reset() {
    ExtendCmd = ExtCmdDataLen = 0;
    ExtCmdDataBytes.reset();
    RspDataBytes.clear();
  }
  void AssignDataBytes(std::optional<Bytes> b) {
    ExtCmdDataLen = b ? static_cast<int64_t>(b->size()) : 0;
    ExtCmdDataBytes = std::move(b);
  }
  Bytes to_bytes() const;
  void SaveRspBytes(Bytes b) { RspDataBytes = std::move(b); }
  const Bytes& GetRspBytes() const { return RspDataBytes; }
  int64_t ExtendCmd = 0;
  int64_t ExtCmdDataLen = 0;
  std::optional<Bytes> ExtCmdDataBytes;
  Bytes RspDataBytes;
};

}  // namespace osmund
