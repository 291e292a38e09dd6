#pragma once
// LineSession: what one production line holds between commands. It owns the
// line's collaborators (line control, boot detection, boot-ROM download
// manager, loader manager and the three chip contexts), answers the protocol
// managers' questions as their parent and keeps the line's agent status and
// the board's last reset answers. What a line shares with the product line
// (the image lock, the detection mode of the command's set, the download
// sizes the host polls) is handed in at construction. The connector, the
// secure gate, the agent commands and the burner are each built over it and
// the command's set, for one command, each in its own folder.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "args/args.h"
#include "download/dld_manage.h"
#include "flash/lines/agent_sec_state.h"
#include "flash/handoff/param_handoff.h"
#include "flash/lines/chip_ctx.h"
#include "flash/lines/dld_snap.h"
#include "flash/lines/line_control.h"
#include "keys/ecc.h"
#include "loader/lpc_manage.h"
#include "platform/harlock.h"
#include "platform/serial_port.h"
#include "platform/ventry.h"
#include "support/bytes.h"
#include "support/console.h"
#include "support/process_lock.h"

namespace torvane {

using args::Args;
using args::Configuration;
using args::Request;
using platform::SerialPort;
using support::Bytes;

inline constexpr int64_t AgNotDownloadStatus = 0;
inline constexpr int64_t AgDownloadStatus = 1;

// What a line of the product line shares with it; a line made on its own
// (the host's FlashOperation) has none of it.
struct LineTies {
  // The lock over the image descriptors all lines share (what its holder
  // prints is written after its release).
  std::shared_ptr<support::DeferringMutex> image_lock;
  // The detection mode is the command's set's (else 0).
  bool detect_of_set = false;
  // The download sizes the host polls.
  std::shared_ptr<DldSnap> snap;
};

class LineSession {
 public:
  // `mod_name`: the line's log channel, "Thread" and the line number. The
  // concrete line class passes it, so every collaborator copies it.
  explicit LineSession(std::string mod_name, LineTies ties = {});
  virtual ~LineSession();
  LineSession(const LineSession&) = delete;
  LineSession& operator=(const LineSession&) = delete;

  // ---- What the line shares with the product line.
  // The host's hold of the image lock (see support::lock_for_host); false
  // when the line has none.
  bool ImageLock();
  bool ImageHeldHere() const { return ties_.image_lock && ties_.image_lock->held_here(); }
  bool ImageUnLock();
  // Boot-detection mode of the command's set; 0 without the tie.
  int64_t GetDetectPara() const;
  // The burn's download-size snapshot ("burn" or "burnone"); nothing
  // without the tie.
  void LineOpSnap(const args::Configuration& args, const std::string& op);
  // The snapshot the host polls; null without the tie.
  const std::shared_ptr<DldSnap>& Snap() const { return ties_.snap; }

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

  // ---- The set the running command works from: the one its scope
  // (CommandSetScope) holds on this thread; outside any scope, a set taken
  // now for the one call that asks.
  CommandSet Set() const;
  // The runtime of the command this thread runs on the line (its scope's);
  // outside any command, the line's own.
  LineRuntime& Runtime() const { return tLineControl.Runtime(); }
  // The line whose loader manager `m` is; null for a manager of another owner.
  static const LineSession* OwnerOf(const osmund::LPCManage& m);

  // ---- Serial trace, forwarders and the image lock.
  void LogSerOpen(const args::Configuration& args, const std::string& msgstr);
  void LogSerClose(const args::Configuration& args, const std::string& msgstr);
  int64_t UpdateRomVComFlag(const args::Configuration& args, SerialPort& ser);
  void CallChildImageLock();
  void CallChildImageUnLock();
  void ResetDldStat();

  // ---- Agent status, reset bookkeeping and recovery rules.
  void SetAgDownloadStatus(int64_t stat);
  int64_t GetAgDownloadStatus();
  void ClrCurAgNewDldSucAndRV();
  // A command's connection begins: the agent-download flags cleared, and
  // no agent is this command's download yet.
  void ConnectionBegins();
  void SetCurAgNewDldSucAndRV(int64_t cur_ag_new_dld_and_suc, int64_t ag_new_dld_suc_fdbk_rom_ver_int);
  std::pair<int64_t, int64_t> GetCurAgNewDldSucAndRV() const;
  void UpdateStatAfterReset();
  // An agent synchronised: one the line did not hold as downloaded is one
  // it did not bring up itself, as far as the secure check is concerned.
  void AgentSynced();
  int64_t GetLPCTryRecover(const Args& args);
  static int64_t GetCliFlag(const Request& args);
  static int64_t GetCliSkipConnect(const Request& args);

  // The board's answer to the last AT reset (no value before one); the host
  // polls it while the line works, so it is replaced whole under a lock.
  std::optional<Bytes> GetATResetRspStr() const;
  std::optional<Bytes> GetAssSndPortCmdRspStr() const;
  void SetATResetRspStr(std::optional<Bytes> v);
  void SetAssSndPortCmdRspStr(std::optional<Bytes> v);

  // The download manager's last error.
  int64_t GetDldMgrLastErr() { return tDLDMgr.GetLastError(); }

  // The line's log channel.
  std::shared_ptr<ventry::Channel> ch() const;

  // Wrap-call answers into the record's wrap-call context.
  void RecWrapCallStepInfo(const Request& args, const std::string& step_info_str);
  void UpdateWrapCallRsp(const Request& args, const std::string& rspstr);

  // ---- State (in the order the constructor sets it).
  const std::string ModName;
  int64_t AgDownloadStatusVar = AgNotDownloadStatus;
  int64_t CurAgNewDldAndSuc = 0;
  int64_t AgNewDldSucFdBkRomVerInt = 0;
  int64_t CliSecCtlStat = 0;
  // The running agent as the secure check sees it: how it came up and the
  // set a check last passed for on it.
  AgentSecState tAgentSec;

 private:
  const LineTies ties_;
  // What the protocol managers and the detection manager see of the line.
  class DldParent : public download::DldLine {
   public:
    explicit DldParent(LineSession& s) : s_(s) {}
    std::string ModName() const override { return s_.ModName; }
    void SetBl1ConnPeerInstType(int64_t type) override { s_.SetBl1ConnPeerInstType(type); }
    int64_t GetBl1LPCNonNegoCIDV() override { return s_.GetBl1LPCNonNegoCIDV(); }
    int64_t GetBl1LPCNonNegoNCIDV() override { return s_.GetBl1LPCNonNegoNCIDV(); }
    int64_t GetDetectPara() override { return s_.GetDetectPara(); }

   private:
    LineSession& s_;
  };
  class LpcParent : public osmund::LpcLine {
   public:
    explicit LpcParent(LineSession& s) : s_(s) {}
    const std::string& GetModName() const override { return s_.ModName; }
    int64_t ChkBl1SecDldCfgSup() const override { return s_.ChkBl1SecDldCfgSup(); }
    int64_t ChkBl1SecDldLastNegoSuc() const override { return s_.ChkBl1SecDldLastNegoSuc(); }
    int64_t ChkBl1LastNegoRspSecMd() const override { return s_.ChkBl1LastNegoRspSecMd(); }
    int64_t GetDetectPara() const override { return s_.GetDetectPara(); }
    std::optional<int64_t> CommandLineId() const override { return s_.Runtime().LineId; }
    std::string CommandPort() const override { return s_.Runtime().port; }
    SerialPort* CommandSer() const override { return s_.Runtime().ser.get(); }
    const LineSession& Session() const { return s_; }

   private:
    LineSession& s_;
  };
  class HarlockParent : public platform::HarlockLine {
   public:
    explicit HarlockParent(LineSession& s) : s_(s) {}
    std::string HarlockModName() const override { return s_.ModName; }
    bool HarlockProbe(SerialPort& ser, bool agent) override;

   private:
    LineSession& s_;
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
  mutable support::ProcessMutex rsp_mutex_;
  std::optional<Bytes> ATResetRspStr;
  std::optional<Bytes> AssSndPortCmdRspStr;
};

// The set one command on `line` works from, for the command's duration on
// the calling thread: taken once at the command's start and handed in, so
// everything the command does below reads this set, never the published
// one. Scopes nest (the inner one holds until it ends). The scope keeps the
// command's runtime of the line too (LineRuntimeScope, from `record`), and
// what the command decodes and proves of its keys, once each.
class CommandSetScope {
 public:
  CommandSetScope(const LineSession& line, CommandSet set, Args* record = nullptr);
  // A dispatcher's command: its runtime of the line starts from `start`.
  CommandSetScope(const LineSession& line, CommandSet set, LineRuntime start);
  ~CommandSetScope();
  CommandSetScope(const CommandSetScope&) = delete;
  CommandSetScope& operator=(const CommandSetScope&) = delete;

 private:
  friend class LineSession;
  const LineSession& line_;
  const CommandSet set_;
  const CommandSetScope* outer_;
  const LineRuntimeScope runtime_;
  const kerrow::KeyDecodeScope key_decodes_;
};

// Holds the line's image lock for one scope (an exception releases it).
class ImageLockScope {
 public:
  // No hold of its own when this thread holds the lock already (the host's).
  explicit ImageLockScope(LineSession& s) : s_(s), held_(!s.ImageHeldHere()) {
    if (held_) s_.CallChildImageLock();
  }
  ~ImageLockScope() { release(); }
  void release() {
    if (held_) {
      held_ = false;
      s_.CallChildImageUnLock();
    }
  }
  ImageLockScope(const ImageLockScope&) = delete;
  ImageLockScope& operator=(const ImageLockScope&) = delete;

 private:
  LineSession& s_;
  bool held_;
};

}  // namespace torvane
