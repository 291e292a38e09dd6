#pragma once
// LineConnector: brings a line's board from idle to a synchronised agent:
// the resets into download mode (AT command, assist second port, the
// DTR/RTS pins through the line control), boot-sync detection, the agent
// download and the agent-only entries. Built over the line's session and the
// command's set, for one command; what lasts between commands stays in the
// session. The secure check on the running agent is the secure
// gate's, which is built over a connector of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "args/args.h"
#include "flash/lines/line_session.h"

namespace torvane {

class LineConnector {
 public:
  LineConnector(LineSession& line, CommandSet set);

  // ---- Board reset through the line control (on the record's port), with
  // the agent bookkeeping; a detect-mode reset leaves the port as the
  // record says.
  int64_t FlashOpResetBoard(const Args& args, int64_t way);

  // ---- Agent download and idle sync probe.
  int64_t DownloadAgent(const Args& args);
  int64_t DetectTrySync(const Configuration& args);

  // ---- AT-command reset into download mode.
  int64_t BootDetATResetSel(const args::Configuration& args);
  int64_t BootATResetCfgBaudOpen(const args::Configuration& args);
  void BootATResetResponseCheck(const args::Configuration& args);
  int64_t BootATResetCfgBaudClose(const args::Configuration& args);

  // ---- Assist second-port reset into download mode.
  int64_t BootAssSndPortProc(const Args& args);
  int64_t BootAssSndPortCfgOpen(const args::Configuration& args);
  void BootAssSndPortCmdRspCheck(const Request& args);

  // ---- Boot-sync detection and agent synchronisation.
  int64_t BootSyncDetSelProc(const Args& args);
  int64_t BootSyncDetLoop(const args::Configuration& args, int64_t LoopCnt);
  int64_t LPCSyncDetect(const args::Configuration& args);
  int64_t Rst2DldBootSelProc(const Args& args);

  // ---- Connection procedure.
  int64_t TryConnect(const Args& args);
  int64_t TryAgDldOrSync(const Args& args, int64_t dld_sync_mux_sel);
  void MulDlDUpdBurnAgRslt(const Request& args);

  // ---- Agent-only entries: the agent-only connect's connection (the secure
  // gate completes it), idle sync probe, agent-download query, reset to
  // download mode.
  static constexpr int64_t kBurnAgNoRecover = 1;
  int64_t BurnAgConnect(const Args& args);
  int64_t BurnAgResetOpen(const Args& args);
  int64_t IdleSyncDetect(const Args& args);
  // Copies the line's agent-download status into the host's record; a
  // missing record raises.
  int64_t DoQueryAgDld(const Configuration& args, const std::shared_ptr<args::QueryAgDldClass>& tQueryAgDld);
  int64_t DoRst2DldBootProc(const Args& args);

  // ---- What the connection uses of the line.
  LineSession& Session() const { return line_; }
  const CommandSet& Set() const { return set_; }
  std::shared_ptr<ventry::Channel> ch() const { return line_.ch(); }
  LineControl& tLineControl;
  platform::HarlockMgr& tBootDetMgr;
  download::DLDManage& tDLDMgr;
  osmund::LPCManage& tLPCMgr;
  FlashBl1SecDldCtx& tBl1SecDldCtx;

 private:
  // The same, the detect-mode reset leaving the port as `after` says.
  int64_t reset_board(const Args& args, int64_t way, DetectPort after);
  LineSession& line_;
  const CommandSet set_;
};

}  // namespace torvane
