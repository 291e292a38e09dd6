#pragma once
// FlashOperation: one production line's flashing work. It owns the line's
// collaborators (line control, boot detection, boot-ROM download manager,
// loader manager and the three chip contexts), answers the protocol
// managers' questions as their parent, keeps the line's agent and board
// status between commands and brings a board from idle to a synchronised
// agent. The concrete line class derives from it.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "args/args.h"
#include "download/dld_manage.h"
#include "flash/secure/chip_ctx.h"
#include "flash/lines/line_control.h"
#include "image/image_info.h"
#include "loader/lpc_manage.h"
#include "platform/harlock.h"
#include "platform/serial_port.h"
#include "platform/ventry.h"
#include "support/bytes.h"

namespace torvane {

class Burner;
using quillet::Args;
using platform::SerialPort;
using support::Bytes;

inline constexpr int64_t AgNotDownloadStatus = 0;
inline constexpr int64_t AgDownloadStatus = 1;

class FlashOperation {
 public:
  // `mod_name`: the line's log channel, "Thread" and the line number. The
  // concrete line class passes it, so every collaborator copies it.
  explicit FlashOperation(std::string mod_name);
  virtual ~FlashOperation();
  FlashOperation(const FlashOperation&) = delete;
  FlashOperation& operator=(const FlashOperation&) = delete;

  // ---- Hooks of the concrete line class.
  // The image lock over the descriptors shared by all lines; false when the
  // class supplies none.
  virtual bool ImageLock();
  virtual bool ImageUnLock();
  // Boot-detection mode of the loaded parameter set; 0 in this class.
  virtual int64_t GetDetectPara() const;

  // ---- Parent interface of the protocol managers (forwarded to the
  // first-stage secure-download context).
  int64_t ChkBl1SecDldCfgSup() const { return tBl1SecDldCtx.ChkBl1SecDldCfgSup(); }
  int64_t ChkBl1SecDldLastNegoSuc() const { return tBl1SecDldCtx.ChkBl1SecDldLastNegoSuc(); }
  int64_t ChkBl1LastNegoRspSecMd() const { return tBl1SecDldCtx.ChkBl1LastNegoRspSecMd(); }
  int64_t GeBl1tLPCSecCIDV() const { return tBl1SecDldCtx.GeBl1tLPCSecCIDV(); }
  int64_t GetBl1LPCSecNCIDV() const { return tBl1SecDldCtx.GetBl1LPCSecNCIDV(); }
  int64_t GetBl1LPCNonNegoCIDV() const { return tBl1SecDldCtx.GetBl1LPCNonNegoCIDV(); }
  int64_t GetBl1LPCNonNegoNCIDV() const { return tBl1SecDldCtx.GetBl1LPCNonNegoNCIDV(); }
  void SetBl1ConnPeerInstType(int64_t ConnPeerInstTp) { tBl1SecDldCtx.SetBl1ConnPeerInstType(ConnPeerInstTp); }

  // ---- Serial trace, forwarders and the image lock.
  void LogSerOpen(const Args& args, const std::string& msgstr);
  void LogSerClose(const Args& args, const std::string& msgstr);
  int64_t UpdateRomVComFlag(Args& args, SerialPort& ser);
  void CallChildImageLock();
  void CallChildImageUnLock();
  void ResetDldStat();

  // ---- Agent status, reset bookkeeping and recovery rules.
  void SetAgDownloadStatus(int64_t stat);
  int64_t GetAgDownloadStatus();
  void ClrCurAgNewDldSucAndRV();
  void SetCurAgNewDldSucAndRV(int64_t cur_ag_new_dld_and_suc, int64_t ag_new_dld_suc_fdbk_rom_ver_int);
  std::pair<int64_t, int64_t> GetCurAgNewDldSucAndRV() const;
  void UpdateStatAfterReset();
  int64_t FlashOpResetBoard(Args& args, SerialPort& ser, int64_t way);
  int64_t GetLPCTryRecover(const Args& args);
  static int64_t GetCliFlag(const Args& args);
  static int64_t GetCliSkipConnect(const Args& args);

  // ---- Agent download and idle sync probe.
  int64_t DownloadAgent(Args& args);
  int64_t DetectTrySync(Args& args);

  // ---- AT-command reset into download mode.
  int64_t BootDetATResetSel(Args& args);
  int64_t BootATResetCfgBaudOpen(Args& args);
  void BootATResetResponseCheck(Args& args);
  int64_t BootATResetCfgBaudClose(Args& args);

  // ---- Assist second-port reset into download mode.
  int64_t BootAssSndPortProc(Args& args);
  int64_t BootAssSndPortCfgOpen(Args& args);
  void BootAssSndPortCmdRspCheck(Args& args);

  // ---- Boot-sync detection and agent synchronisation.
  int64_t BootSyncDetSelProc(Args& args);
  int64_t BootSyncDetLoop(Args& args, int64_t LoopCnt);
  int64_t LPCSyncDetect(Args& args);
  int64_t Rst2DldBootSelProc(Args& args);

  // ---- Connection procedure.
  int64_t TryConnect(Args& args);
  int64_t TryAgDldOrSync(Args& args, int64_t dld_sync_mux_sel);
  void MulDlDUpdBurnAgRslt(Args& args);

  // ---- Image download and burn, burn flows and single agent commands
  // (declared by the burn flows; defined in their own files).
  // Progress snapshot for the host's polling; the concrete line class
  // supplies it (nothing in this class).
  virtual void LineOpSnap(const Args& args, const std::string& op);

  // Whole burn: the fixed image order.
  int64_t DownloadBurn(Args& args);
  int64_t DldBurnFlashSpecIMGS(Args& args);
  int64_t DldBurnCpFlhSpecIMGS(Args& args);
  int64_t DldBurnApFlhSpecIMGS(Args& args);
  int64_t DldBurnApndedResImgs(Args& args);
  int64_t DldBurnApndedResImgOne(Args& args, const std::shared_ptr<image::ImageInfo>& imginfo);
  // Placement of a single image and the download manager's last error.
  int64_t IsLegalCPImage(const Args& args);
  int64_t IsLegalAPImage(const Args& args);
  int64_t GetDldMgrLastErr();
  // One image by type, on an external storage, or chosen by chip id.
  int64_t DownloadBurnOne(Args& args);
  std::pair<int64_t, int64_t> ChkExtStorLocatedImg(const Args& args);
  int64_t DownldBurnExtImgOne(Args& args);
  int64_t DldBurnFlxChocOne(Args& args);
  int64_t PreChkFlxChocChipId(Args& args);

  // Burn flows.
  int64_t Burn(Args& args);
  int64_t BurnOne(Args& args);

  // Single agent commands.
  int64_t EfuseRead(Args& args);
  int64_t EfuseBurn(Args& args);
  int64_t EfuseDump(Args& args);
  int64_t MemRead(Args& args);
  int64_t MemWrite(Args& args);
  int64_t ExtStorRead(Args& args);
  int64_t ExtFlhErase(Args& args);
  int64_t FlashErase(Args& args);
  int64_t TurnBl1SecDld(Args& args);
  int64_t SysReset(Args& args);
  int64_t SetTermMode(Args& args);
  int64_t ExecRunTmCfg(Args& args);
  int64_t FlashUUIDRd(Args& args);

  // Wrap-call answers, chip-identity fetches, raw fuse bits, chip-id check.
  void RecWrapCallStepInfo(Args& args, const std::string& step_info_str);
  void UpdateWrapCallRsp(Args& args, const std::string& rspstr);
  int64_t FetchCIdLpcCall(Args& args, osmund::LPCMiscFetchCtx& tLPCMiscFetchCtx);
  int64_t FetchChipID(Args& args);
  int64_t FetchFbDevVer(Args& args);
  int64_t EFuseRawBitsRead(Args& args);
  int64_t EFuseRawBitsBurn(Args& args);
  int64_t WCLFuseRawBitsRead(Args& args);
  int64_t WCLFuseRawBitsBurn(Args& args);
  int64_t WCLTryChkChocFlxChipId(Args& args);

 private:
  // The burn of one command, over this line's collaborators.
  Burner MakeBurner();
  int64_t ChkMemRange(const Args& args, bool flash_only, const char* op);
  int64_t ChkMemRange(int64_t addr, int64_t len, bool flash_only, const char* op);
  // The command-line secure control of a burn or an erase; wired to the
  // secure-download control where it is built (until then: not needed).
  std::pair<int64_t, int64_t> CliSecCtlNeedHook(Args& args);
  int64_t CliSecCtlHook(Args& args);

  int64_t PlainAgentCmd(Args& args, const std::function<int64_t()>& op);
  int64_t GuardedAgentCmd(Args& args, const std::function<int64_t()>& op, const char* except_text, bool trace);
  int64_t RawBitsOnLink(Args& args, bool burn);
  int64_t RawBitsWrapCall(Args& args, bool burn);

 public:

  // ---- end of image download and burn, burn flows and single agent commands

  // ---- Agent-only entries and secure-download control
  // (declared by the secure-download control; defined in its own files).
  // Agent-only connect, idle sync probe, agent-download query, reset to download mode.
  int64_t BurnAg(Args& args);
  int64_t BurnAgResetOpen(Args& args);
  int64_t IdleSyncDetect(Args& args);
  // Copies the line's agent-download status into the host's record; a
  // missing record raises.
  int64_t DoQueryAgDld(Args& args, const std::shared_ptr<quillet::QueryAgDldClass>& tQueryAgDld);
  int64_t DoRst2DldBootProc(Args& args);
  // Command-line secure-control state (0 reset, 1 loaded, 2 being processed)
  // and the need for a check after a fresh agent download: (code, need).
  void ResetCliSecCtlStat();
  void SetCliSecCtlLoadStat();
  int64_t GetCliSecCtlLoadStat() const;
  void SetCliSecCtlProcStat();
  std::pair<int64_t, int64_t> LoadGetCliSecCtlNeed(Args& args);
  // The check after a fresh agent download, on the caller's open connection.
  int64_t TryCliAgNewDldSecCtl(Args& args);
  // The bootloader header's key: (0, key) or (code, empty).
  std::pair<int64_t, Bytes> SecCltGetPubKFrBLImg(Args& args, int64_t is224);
  Bytes SecCtlAssPubKeyStubTest();
  // Header made and body loaded once, under the image lock.
  int64_t SecCtlPrepareImage(Args& args, image::ImageInfo& info, bool agent);
  int64_t SecCtlVerifyAgImgHash(Args& args, int64_t is224);
  int64_t SecCtlVerifyAgImgSign(Args& args, int64_t is224, std::span<const uint8_t> pubkey_bytes);
  int64_t SecCtlVerifyBLImgHash(Args& args, int64_t is224);
  int64_t SecCtlVerifyBLImgSign(Args& args, int64_t is224, std::span<const uint8_t> pubkey_bytes);
  int64_t SecCtlVerifyAPCPImgHash(Args& args, int64_t is224);
  int64_t SecCtlVerifyAPCPImgSign(Args& args, int64_t is224, std::span<const uint8_t> pubkey_bytes);
  int64_t SecCtlVerifyImgSign(Args& args, const std::string& imgtype, bool agent, int64_t is224,
                              std::span<const uint8_t> pubkey_bytes, const char* success_text);
  int64_t SecCtlVerifyOnePkgflxImg(Args& args, int64_t is224, image::ImageInfo& pkgflx_imginfo,
                                   std::span<const uint8_t> pubkey_bytes);
  int64_t SecCtlVerifyPkgflxSecImg(Args& args, int64_t is224, const std::string& cur_pkgflxsec_bindtp_prefix,
                                   std::span<const uint8_t> pubkey_bytes);

  // The pre-erase and pre-burn wrap call.
  int64_t PreErsBurnSecCtl(Args& args);
  // The diverse wrap call: the chip-information request, the verification
  // before secure download is enabled, and the dispatch between them by the
  // class of the record's diverse context.
  int64_t WCDvsChipInfoProc(Args& args, quillet::WrapClDvsChipInfoCtx& tWCDvsChipInfoCtx);
  int64_t WCDvsPreSecDldEnVerifyProc(Args& args, const quillet::WrapClDvsPreSecDldEnVerifyCtx& tWCDvsSecAgVerifyCtx);
  int64_t WrapCallDiverseProcMgr(Args& args);

  // ---- end of agent-only entries and secure-download control

  // The board's answer to the last AT reset (no value before one); the host
  // polls it while the line works, so it is replaced whole under a lock.
  std::optional<Bytes> GetATResetRspStr() const;
  std::optional<Bytes> GetAssSndPortCmdRspStr() const;

  // The line's log channel.
  std::shared_ptr<ventry::Channel> ch() const;

  // ---- State (in the order the constructor sets it).
  const std::string ModName;
  int64_t AgDownloadStatusVar = AgNotDownloadStatus;
  int64_t CurAgNewDldAndSuc = 0;
  int64_t AgNewDldSucFdBkRomVerInt = 0;
  int64_t CliSecCtlStat = 0;
  // The ROM version fed back by the fresh agent download whose secure-control
  // check has not passed yet: while set, the check is needed again on a
  // resynchronised agent, so that a refused board is not burned on a retry.
  std::optional<int64_t> SecCtlPendingRomVer;

 private:
  // What the protocol managers and the detection manager see of the line.
  class DldParent : public download::DldLine {
   public:
    explicit DldParent(FlashOperation& op) : op_(op) {}
    std::string ModName() const override { return op_.ModName; }
    void SetBl1ConnPeerInstType(int64_t type) override { op_.SetBl1ConnPeerInstType(type); }
    int64_t GetBl1LPCNonNegoCIDV() override { return op_.GetBl1LPCNonNegoCIDV(); }
    int64_t GetBl1LPCNonNegoNCIDV() override { return op_.GetBl1LPCNonNegoNCIDV(); }
    int64_t GetDetectPara() override { return op_.GetDetectPara(); }

   private:
    FlashOperation& op_;
  };
  class LpcParent : public osmund::LpcLine {
   public:
    explicit LpcParent(FlashOperation& op) : op_(op) {}
    const std::string& GetModName() const override { return op_.ModName; }
    int64_t ChkBl1SecDldCfgSup() const override { return op_.ChkBl1SecDldCfgSup(); }
    int64_t ChkBl1SecDldLastNegoSuc() const override { return op_.ChkBl1SecDldLastNegoSuc(); }
    int64_t ChkBl1LastNegoRspSecMd() const override { return op_.ChkBl1LastNegoRspSecMd(); }
    int64_t GeBl1tLPCSecCIDV() const override { return op_.GeBl1tLPCSecCIDV(); }
    int64_t GetBl1LPCSecNCIDV() const override { return op_.GetBl1LPCSecNCIDV(); }
    int64_t GetDetectPara() const override { return op_.GetDetectPara(); }

   private:
    FlashOperation& op_;
  };
  class HarlockParent : public platform::HarlockLine {
   public:
    explicit HarlockParent(FlashOperation& op) : op_(op) {}
    std::string HarlockModName() const override { return op_.ModName; }
    bool HarlockProbe(SerialPort& ser, bool agent) override;

   private:
    FlashOperation& op_;
  };
  DldParent dld_parent_{*this};
  LpcParent lpc_parent_{*this};
  HarlockParent harlock_parent_{*this};

 public:
  // ---- Collaborators, made in this order with the line object.
  LineControl tLineControl;
  platform::HarlockMgr tBootDetMgr;
  download::DLDManage tDLDMgr;
  osmund::LPCManage tLPCMgr;
  FlashBl1SecDldCtx tBl1SecDldCtx;
  FlashSecCtlCtx tSecCtlCtx;
  CatchedChipInfo tCatchedChipInfo;

 private:
  void SetATResetRspStr(std::optional<Bytes> v);
  void SetAssSndPortCmdRspStr(std::optional<Bytes> v);
  int64_t open_failed(const std::string& port_label, const std::string& port, const std::string& tag,
                      const std::exception& e, int64_t code);

  mutable std::mutex rsp_mutex_;
  std::optional<Bytes> ATResetRspStr;
  std::optional<Bytes> AssSndPortCmdRspStr;
};

// Holds the line's image lock for one scope (an exception releases it).
class ImageLockScope {
 public:
  explicit ImageLockScope(FlashOperation& op) : op_(op) { op_.CallChildImageLock(); }
  ~ImageLockScope() { release(); }
  void release() {
    if (held_) {
      held_ = false;
      op_.CallChildImageUnLock();
    }
  }
  ImageLockScope(const ImageLockScope&) = delete;
  ImageLockScope& operator=(const ImageLockScope&) = delete;

 private:
  FlashOperation& op_;
  bool held_ = true;
};

}  // namespace torvane
