#pragma once
// The per-line loader manager: preamble synchronisation, the request/response
// engine and the link, negotiation, memory and flash commands.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "args/defaults.h"
#include "common/addr_range.h"
#include "common/tessary.h"
#include "loader/lpc_frames.h"

namespace support {
class OutputFile;
}

namespace args {
struct Args;
struct Configuration;
struct Request;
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
  virtual int64_t GetDetectPara() const = 0;
  // The number of the line the running command names (none when it names
  // none), the device it works on and its port object (none before the
  // command built one).
  virtual std::optional<int64_t> CommandLineId() const = 0;
  virtual std::string CommandPort() const = 0;
  virtual platform::SerialPort* CommandSer() const = 0;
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
constexpr auto RecordMembers(const ExtStorBlkRdCallMgr*) {
  using C = ExtStorBlkRdCallMgr;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, ReadFrExtStor), RECORD_MEMBER(C, ExtStorNameLen),
                          RECORD_MEMBER(C, ExtStorNameStr), RECORD_MEMBER(C, RdOffSetAddr), RECORD_MEMBER(C, RdSize)};
}
static_assert(support::ListsEveryMember<ExtStorBlkRdCallMgr>());

class LPCManage : public LpcCmdParent {
 public:
  explicit LPCManage(LpcLine& parent);

  const std::string& GetModName() const override { return ModName; }
  int64_t ChkBl1SecDldCfgSup() const override { return tLineParent.ChkBl1SecDldCfgSup(); }
  int64_t ChkBl1SecDldLastNegoSuc() const override { return tLineParent.ChkBl1SecDldLastNegoSuc(); }
  int64_t ChkBl1LastNegoRspSecMd() const override { return tLineParent.ChkBl1LastNegoRspSecMd(); }
  // The secure pair of the last successful negotiation (CID, NCID).
  int64_t GetBl1SecCIDV() const override { return SecCIdWord.load() & 0xFF; }
  int64_t GetBl1SecNCIDV() const override { return (SecCIdWord.load() >> 8) & 0xFF; }

  void SetLPCPara(const args::Configuration& args);
  void ResetSyncStat();
  void SetSyncStat(int stat);
  int GetSyncStat() const { return SyncStat; }
  int GetDetectMode() const;

  int64_t MsgProcess(platform::SerialPort& ser, LPCCmd& cmd, LPCRsp& rsp, LPCInfo& info);
  // MsgProcess for one piece of a read whose answer carries `want` bytes. A
  // spoiled or late answer may still be arriving when the engine tries
  // again: the line is drained until quiet before each retry and after an
  // exchange that needed one, and an answer shorter than `want` is a failed
  // attempt.
  int64_t PieceMsgProcess(platform::SerialPort& ser, LPCCmd& cmd, LPCRsp& rsp, LPCInfo& info, size_t want);
  int64_t LPCSyncProcess(const args::Configuration& args);
  int64_t LPCSyncProcessHandler(platform::SerialPort& ser);
  int64_t LPBl1CSecDldCtxNegoCall(Bl1SecDldNegoCtx& ctx);
  int64_t LPCFlashErase(const args::Request& args);
  int64_t LPCFlashEraseStep(const LPCMemEraseCell& step);
  int64_t LPCMemWr(const args::Request& args);
  // The two halves of LPCMemWr: the bytes to write (from memwrf, else
  // wrdata), and their writing at memaddr.
  int64_t LPCMemWrData(const args::Request& args, support::Bytes& data);
  int64_t LPCMemWrBytes(const args::Request& args, const support::Bytes& data, const tessary::FlashWindowCfg& windows);
  int64_t LPCReadUUID(const args::Args& args);
  // The read words' forms with their output file opened already, before
  // the line connected (OpenReadOutput); the others open it themselves.
  int64_t LPCReadUUIDInto(support::OutputFile& out);
  int64_t LPCMiscFetch(LPCMiscFetchCtx& ctx);
  int64_t LPCMiscPlatBitsFetch(SecCtlFeedback& sec);
  int64_t LPCMiscPubKInfoFetch(SecCtlFeedback& sec);
  // The chip's own ID into `id`.
  int64_t LPCMiscChipIdFetch(support::Bytes& id);
  int64_t LPCExtStorRead(const args::Args& args);
  // The checks of an external storage read, which fill `mgr` (its storage,
  // offset and size); no port is touched.
  int64_t LPCExtStorReadPlan(const args::Args& args, ExtStorBlkRdCallMgr& mgr);
  int64_t LPCExtStorBlk64KExtendRd(const args::Args& args, const ExtStorBlkRdCallMgr& mgr);
  int64_t LPCExtStorBlk64KExtendRdInto(const args::Request& args, const ExtStorBlkRdCallMgr& mgr,
                                       support::OutputFile& out);
  int64_t LPCCatchChipInfo(ChipInfoFeedback& info);
  // `windows`: the flash windows of the command's set, which map a 64K
  // block read's linear address to its flash and offset.
  int64_t LPCMemRd(const args::Args& args, const tessary::FlashWindowCfg& windows);
  // The read of the word's one checked range (args.memaddr, args.memlen).
  int64_t LPCMemRd(const args::Args& args, const tessary::FlashWindowCfg& windows, const tessary::AddrRange& range);
  // The output name of the road LPCMemRd takes for `range`; none where that
  // road ends before it makes a file.
  std::optional<std::string> LPCMemRdFileName(const args::Args& args, const tessary::FlashWindowCfg& windows,
                                              const tessary::AddrRange& range);
  // Opens the files of the read of `range` (a test read of the magic range
  // has one of its own besides); false when one is refused.
  bool LPCMemRdOpen(const args::Args& args, const tessary::FlashWindowCfg& windows, const tessary::AddrRange& range,
                    support::OutputFile& out, support::OutputFile& test);
  int64_t LPCMemRdInto(const args::Args& args, const tessary::FlashWindowCfg& windows,
                       const tessary::AddrRange& range, support::OutputFile& out, support::OutputFile& test);
  int64_t LPCMemRdFlashTest(const args::Args& args);
  int64_t LPCMemRdFlashTestInto(const args::Request& args, support::OutputFile& out);
  int64_t LPCFlhBlk64KRd(const args::Args& args, const tessary::FlashWindowCfg& windows);
  int64_t FlhBlk64KRdInto(const args::Request& args, const tessary::FlashWindowCfg& windows, support::OutputFile& out);

  // Burn trigger and status, reset (lpc_burn.cpp). The status word of the
  // last status reply is kept in LastBurnStatus; a failed burn answers SpiWriteErr.
  // The (args) forms read the port and imgid of args; the For forms take
  // them as given.
  int64_t LPCBurnOneTrig(const args::Request& args);
  int64_t LPCBurnOneExtTrig(const args::Request& args, const LPCOptPara* tLPCOptPara);
  int64_t BurnOneTrigFor(platform::SerialPort& ser, int64_t imgid);
  int64_t BurnOneExtTrigFor(platform::SerialPort& ser, int64_t imgid, const LPCOptPara* tLPCOptPara);
  int64_t LPCGetBurnStat();
  int64_t LPCSysReset();
  // Extended commands (lpc_extended.cpp).
  int64_t LPCExtendCmdProc(LPCExtendCmdCell& tCmdCell);
  int64_t LPCETCSetTermMd(const args::Request& args);
  int64_t LPCETCBurnExtImgTrig(ETCBurnExtImgIE& tBurnExtImgIE);
  int64_t LPCETCEraseEFStor(const args::Args& args);
  int64_t LPCETCEFStorErsStep(ETCErsEFStorIE& tETCErsEFStorIE);
  int64_t LPCETCRunTmCfg(ferrit::PrRunTmCtlParaCls& tPrRunTmCtl);
  int64_t LPCTurnBl1SecDld(const args::Request& args);
  // Fuse image and raw fuse bits, chip security feedback (lpc_efuse.cpp).
  int64_t LPCEFuseRead(const args::Args& args);
  int64_t LPCEFuseReadInto(const args::Request& args, support::OutputFile& out);
  int64_t LPCEFuseBurn(const args::Request& args);
  int64_t LPCEFuseDumpFile(const args::Request& args);
  int64_t LPCEFuseRawBitsRead(const args::Request& args);
  int64_t LPCEFuseRawBitsBurn(const args::Request& args);
  int64_t LPCEFuseRawBitsBurn_v0_deprecated(const args::Request& args);
  int64_t LPCEFuseGeneralSecRead(SecCtlFeedback& tSecCtlCtx);
  int64_t LPCEFuse305MSubV0SecEnRd_deprecated(SecCtlFeedback& tSecCtlCtx);
  int64_t LPCEFuse305MSubV1SecEnRd_deprecated(SecCtlFeedback& tSecCtlCtx);
  int64_t LPCEFuse305MSubV0SecPubKRd_deprecated(SecCtlFeedback& tSecCtlCtx);
  int64_t LPCEFuse305MSubV0SecRead_deprecated(SecCtlFeedback& tSecCtlCtx);

  // The read words' output names: a memory or storage read's ("memrbf" gives
  // a generated name with the line, the start and the length; an empty name
  // a fixed one), the UUID read's, and the fuse read's (none without a line).
  std::string ReadFileName(const args::Request& args, int64_t start, int64_t len) const;
  std::string UUIDFileName(const args::Request& args) const;
  std::optional<std::string> EFuseFileName(const args::Request& args) const;
  // Opens a read word's output by `name`: never a serial port a line of this
  // process holds, nor the command's port.
  bool OpenReadOutput(support::OutputFile& out, const args::Args& args, const std::string& name) const;
  // The running command's line number; AttributeError when it names none.
  int64_t line_id() const;
  // The running command's port object; RuntimeError when it has none.
  platform::SerialPort& LinePort() const;

  LpcLine& tLineParent;
  std::string ModName;
  int SyncStat = 0;
  int64_t max_preamble_cnt = args::kDefaultMaxPreambleCnt;
  // The burn status word of the last good status reply.
  uint32_t LastBurnStatus = 0;
  // The sequence number the line's next exchange carries (0..255, wrapping):
  // each exchange has its own, so a late reply to an earlier one fails the
  // sequence check.
  int LineCmdSequence = 0;
  // The pair the negotiation agreed, NCID in bits 8-15 and CID in bits 0-7:
  // one word, so that a reader never sees half of a new pair.
  std::atomic<int64_t> SecCIdWord{0x00FF};
};

}  // namespace osmund
