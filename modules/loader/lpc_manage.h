#pragma once
// The per-line loader manager: preamble synchronisation, the request/response
// engine and the link, negotiation, memory and flash commands.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "args/defaults.h"
#include "loader/lpc_frames.h"

namespace quillet {
struct Args;
}

namespace ferrit {
class PrRunTmCtlParaCls;
}

namespace osmund {

// What the manager asks the line that owns it.
class LpcLine {
 public:
  virtual ~LpcLine() = default;
  virtual const std::string& GetModName() const = 0;
  virtual int64_t ChkBl1SecDldCfgSup() const = 0;
  virtual int64_t ChkBl1SecDldLastNegoSuc() const = 0;
  virtual int64_t ChkBl1LastNegoRspSecMd() const = 0;
  virtual int64_t GeBl1tLPCSecCIDV() const = 0;
  virtual int64_t GetBl1LPCSecNCIDV() const = 0;
  virtual int64_t GetDetectPara() const = 0;
};

// The line's first-stage secure-download context as the negotiation uses it.
class Bl1SecDldNegoCtx {
 public:
  virtual ~Bl1SecDldNegoCtx() = default;
  virtual Bytes NegoSignBytes() const = 0;
  virtual int64_t NegoMapSecLpcCId() const = 0;
  virtual int64_t NegoBLImgDevelopUpgFlag() const = 0;
  virtual int64_t NegoForceCrTest() const = 0;
  virtual void NegoSucceeded(int64_t rsp_sec_md) = 0;
  virtual void NegoFailed() = 0;
};

// The line's security-control state as the fetches fill it.
class SecCtlFeedback {
 public:
  virtual ~SecCtlFeedback() = default;
  virtual void FeedBackSecEn(int64_t sec_en) = 0;
  virtual void FeedBackPubK(Bytes pubkey) = 0;
  virtual void FdBackComprssPubK(Bytes pubkey) = 0;
  virtual int64_t GetFeedBackSecEn() const = 0;
};

// The line's caught chip identity.
class ChipInfoFeedback {
 public:
  virtual ~ChipInfoFeedback() = default;
  virtual void FeedBackRecord(std::span<const uint8_t> feed_back_bytes) = 0;
};

class ExtStorBlkRdCallMgr {
 public:
  int64_t ReadFrExtStor = 0;
  int64_t ExtStorNameLen = 0;
  std::string ExtStorNameStr;
  int64_t RdOffSetAddr = 0;
  int64_t RdSize = 0;
};

class LPCManage : public LpcCmdParent {
 public:
  explicit LPCManage(LpcLine& parent);

  const std::string& GetModName() const override { return ModName; }
  int64_t ChkBl1SecDldCfgSup() const override { return tLineParent.ChkBl1SecDldCfgSup(); }
  int64_t ChkBl1SecDldLastNegoSuc() const override { return tLineParent.ChkBl1SecDldLastNegoSuc(); }
  int64_t ChkBl1LastNegoRspSecMd() const override { return tLineParent.ChkBl1LastNegoRspSecMd(); }
  int64_t GetBl1SecCIDV() const override { return tLineParent.GeBl1tLPCSecCIDV(); }
  int64_t GetBl1SecNCIDV() const override { return tLineParent.GetBl1LPCSecNCIDV(); }

  void SetLPCPara(const quillet::Args& args);
  void ResetSyncStat();
  void SetSyncStat(int stat);
  int GetSyncStat() const { return SyncStat; }
  int GetDetectMode() const;

  int64_t MsgProcess(platform::SerialPort& ser, LPCCmd& cmd, LPCRsp& rsp, LPCInfo& info);
  int64_t LPCSyncProcess(const quillet::Args& args);
  int64_t LPCSyncProcessHandler(platform::SerialPort& ser);
  int64_t LPBl1CSecDldCtxNegoCall(const quillet::Args& args, Bl1SecDldNegoCtx& ctx);
  int64_t LPCFlashErase(const quillet::Args& args);
  int64_t LPCFlashEraseStep(const quillet::Args& args, const LPCMemEraseCell& step);
  int64_t LPCMemWr(const quillet::Args& args);
  // The two halves of LPCMemWr: the bytes to write (from memwrf, else
  // wrdata), and their writing at memaddr.
  int64_t LPCMemWrData(const quillet::Args& args, support::Bytes& data);
  int64_t LPCMemWrBytes(const quillet::Args& args, const support::Bytes& data);
  int64_t LPCReadUUID(const quillet::Args& args);
  int64_t LPCMiscFetch(const quillet::Args& args, LPCMiscFetchCtx& ctx);
  int64_t LPCMiscPlatBitsFetch(const quillet::Args& args, SecCtlFeedback& sec);
  int64_t LPCMiscPubKInfoFetch(const quillet::Args& args, SecCtlFeedback& sec);
  int64_t LPCExtStorRead(const quillet::Args& args);
  int64_t LPCExtStorBlk64KExtendRd(const quillet::Args& args, const ExtStorBlkRdCallMgr& mgr);
  int64_t LPCCatchChipInfo(const quillet::Args& args, ChipInfoFeedback& info);
  int64_t LPCMemRd(const quillet::Args& args);
  int64_t LPCMemRdFlashTest(const quillet::Args& args);
  int64_t LPCFlhBlk64KRd(const quillet::Args& args);

  // Burn trigger and status, reset (lpc_burn.cpp). The status word of the
  // last status reply is kept in LastBurnStatus; a failed burn answers SpiWriteErr.
  int64_t LPCBurnOneTrig(const quillet::Args& args);
  int64_t LPCBurnOneExtTrig(const quillet::Args& args, const LPCOptPara* tLPCOptPara);
  int64_t LPCGetBurnStat(const quillet::Args& args);
  int64_t LPCSysReset(const quillet::Args& args);
  // Extended commands (lpc_extended.cpp).
  int64_t LPCExtendCmdProc(const quillet::Args& args, LPCExtendCmdCell& tCmdCell);
  int64_t LPCETCSetTermMd(const quillet::Args& args);
  int64_t LPCETCBurnExtImgTrig(const quillet::Args& args, ETCBurnExtImgIE& tBurnExtImgIE);
  int64_t LPCETCEraseEFStor(const quillet::Args& args);
  int64_t LPCETCEFStorErsStep(const quillet::Args& args, ETCErsEFStorIE& tETCErsEFStorIE);
  int64_t LPCETCRunTmCfg(const quillet::Args& args, ferrit::PrRunTmCtlParaCls& tPrRunTmCtl);
  int64_t LPCTurnBl1SecDld(const quillet::Args& args);
  // Fuse image and raw fuse bits, chip security feedback (lpc_efuse.cpp).
  int64_t LPCEFuseRead(const quillet::Args& args);
  int64_t LPCEFuseBurn(const quillet::Args& args);
  int64_t LPCEFuseDumpFile(const quillet::Args& args);
  int64_t LPCEFuseRawBitsRead(const quillet::Args& args);
  int64_t LPCEFuseRawBitsBurn(const quillet::Args& args);
  int64_t LPCEFuseRawBitsBurn_v0_deprecated(const quillet::Args& args);
  int64_t LPCEFuseGeneralSecRead(const quillet::Args& args, SecCtlFeedback& tSecCtlCtx);
  int64_t LPCEFuse305MSubV0SecEnRd_deprecated(const quillet::Args& args, SecCtlFeedback& tSecCtlCtx);
  int64_t LPCEFuse305MSubV1SecEnRd_deprecated(const quillet::Args& args, SecCtlFeedback& tSecCtlCtx);
  int64_t LPCEFuse305MSubV0SecPubKRd_deprecated(const quillet::Args& args, SecCtlFeedback& tSecCtlCtx);
  int64_t LPCEFuse305MSubV0SecRead_deprecated(const quillet::Args& args, SecCtlFeedback& tSecCtlCtx);

  LpcLine& tLineParent;
  std::string ModName;
  int SyncStat = 0;
  int64_t max_preamble_cnt = quillet::kDefaultMaxPreambleCnt;
  // The burn status word of the last good status reply.
  uint32_t LastBurnStatus = 0;
  // The sequence number the line's next exchange carries (0..255, wrapping):
  // each exchange has its own, so a late reply to an earlier one fails the
  // sequence check.
  int LineCmdSequence = 0;
};

}  // namespace osmund
