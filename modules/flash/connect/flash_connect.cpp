// Boot-sync detection, agent synchronisation and the connection procedure.
#include <chrono>
#include <thread>

#include "args/host_records.h"
#include "common/tessary.h"
#include "download/download_trace.h"
#include "flash/connect/line_connector.h"
#include "loader/lpc_trace.h"
#include "support/pytext.h"
#include "support/sleep.h"

namespace torvane {

using support::py::fmt;

namespace {

// Time a board that lost its agent gets to come back before the agent sync is tried, in seconds.
constexpr double kAgentRecoveryPause = 2.0;

}  // namespace

// The reference members bind to what the session reaches, so the session must outlive the
// connector; the command set alone is held by value.
LineConnector::LineConnector(LineSession& line, CommandSet set)
    : tLineControl(line.tLineControl),
      tBootDetMgr(line.tBootDetMgr),
      tDLDMgr(line.tDLDMgr),
      tLPCMgr(line.tLPCMgr),
      tBl1SecDldCtx(line.tBl1SecDldCtx),
      line_(line),
      set_(std::move(set)) {}

// ---------------- boot-sync detection ----------------

int64_t LineConnector::BootSyncDetSelProc(const Args& args) {
  // Callers read the result as a route: 0 leads to the agent download, 1 to the sync with a
  // running agent, above 1 is a failure. The three early returns of 0 therefore skip the
  // detection, not the download. Any detect value besides 0 and 1 gets a single pass.
  if (args.skipconnect && *args.skipconnect == 1) return 0;
  if (line_.GetAgDownloadStatus() == AgDownloadStatus) return 0;
  if (args.detect == 0) return 0;
  if (args.detect == 1) return BootSyncDetLoop(args, args.detcnt);
  return BootSyncDetLoop(args, 1);
}

// Each pass does the AT-command reset, then the detection. Only a missed detection is tried again:
// with LoopCnt 3, two misses and a hit return 0, while a failed reset ends the loop at once. If
// all passes miss, the last code is returned; a LoopCnt of 0 runs no pass and returns 0.
int64_t LineConnector::BootSyncDetLoop(const args::Configuration& args, int64_t LoopCnt) {
  auto c = ch();
  int64_t ret = 0;
  tBootDetMgr.BootDetClearStat();
  for (int64_t idx = 0; idx < LoopCnt; ++idx) {
    c->log(fmt("BootSyncDetLoop %d", idx));
    ret = BootDetATResetSel(args);
    if (ret != 0) {
      c->log("BootDetATResetSel fail");
      tBootDetMgr.BootDetMarkStat(tBootDetMgr.tDetFailStat);
      return ret;
    }
    tBootDetMgr.BootDetMarkStat(idx);
    platform::BootDetPara para;
    para.ser = line_.Runtime().ser;
    para.rom_detect_time = static_cast<double>(args.prempt_detect_time);
    para.agent_detect_time = static_cast<double>(args.prempt_detect_time);
    para.no_answer_code = tessary::BootSyncDetFailErr;
    ret = tBootDetMgr.BootDetMgrMain(para);
    if (ret == 0) {
      tBootDetMgr.BootDetMarkStat(tBootDetMgr.tDetSuccessStat);
      return 0;
    }
  }
  if (ret != 0) tBootDetMgr.BootDetMarkStat(tBootDetMgr.tDetFailStat);
  return ret;
}

// Sets the baud rate, then syncs with an agent expected to be running. Both failure returns first
// mark the agent as not downloaded, so later steps do not count on a lost agent.
int64_t LineConnector::LPCSyncDetect(const args::Configuration& args) {
  auto c = ch();
  if (const int64_t moved = tLineControl.ConfigAgentBaud(args).value_or(0); moved != 0) {
    line_.SetAgDownloadStatus(AgNotDownloadStatus);
    tLineControl.SetBoardStatus(BoardStatusNotReset);
    return moved;
  }
  if (args.detect != 1 && line_.GetAgDownloadStatus() != AgDownloadStatus) {
    support::sleep_s(kAgentRecoveryPause);
    c->log("LPCSyncDetect try recovery");
  }
  int64_t ret = tLPCMgr.LPCSyncProcess(args);
  if (ret != 0) {
    c->logError(fmt("LPCSyncDetect failed(0x%x)", ret));
    // The status has to be read before it is cleared below: it separates a lost agent, reported as
    // AgentBootSyncErr, from a line with no agent on record, which keeps the sync's own code.
    if (line_.GetAgDownloadStatus() == AgDownloadStatus) {
      c->logWarn("Agentboot connection break");
      ret = tessary::AgentBootSyncErr;
    }
    line_.SetAgDownloadStatus(AgNotDownloadStatus);
    tLineControl.SetBoardStatus(BoardStatusNotReset);
    return ret;
  }
  c->log("LPCSyncDetect: success");
  line_.AgentSynced();
  return 0;
}

int64_t LineConnector::Rst2DldBootSelProc(const Args& args) {
  if (args.skipconnect && *args.skipconnect == 1) return 0;
  if (args.detect == 0) return BootAssSndPortProc(args);
  ch()->log(fmt("Rst2DldBootProc not support for detect %d", args.detect));
  return tessary::AssSndComCmdFailErr;
}

// ---------------- connection procedure ----------------

namespace {

// Steps 2 to 7: the port built, named, the board reset and the port opened.
int64_t connect_open(LineConnector& op, const Args& args) {
  // The port object is made first and left closed, because the reset dereferences it and OpenSer
  // runs only after the reset has returned 0. A request without a baud rate starts at 115200.
  auto c = op.ch();
  op.tLineControl.Runtime().ser = op.tLineControl.MakeClosedPort(args, args.baud.value_or(115200));
  if (!op.tLineControl.NameLinePort(args)) {
    c->logError(fmt("Burn Failed(0x%x)", tessary::ComOpenFailErr));
    return tessary::ComOpenFailErr;
  }
  op.tLineControl.ReCfgPortByCli(args);
  int64_t ret = op.FlashOpResetBoard(args, 0);
  if (ret != 0) {
    c->logError(fmt("TryConnect failed(0x%x)", ret));
    return ret;
  }
  try {
    // A nonzero code from OpenSer passes through unchanged; a standard exception is logged and
    // turned into ComOpenFailErr below.
    return op.tLineControl.OpenSer(args);
  } catch (const platform::SerialException& e) {
    c->logDebug(fmt("args.port :%s", op.tLineControl.Runtime().port));
    c->logCritical(fmt("\n A fatal error occurred: %s", std::string(e.what())));
  } catch (const std::exception&) {
    c->logDebug(fmt("args.port :%s", op.tLineControl.Runtime().port));
    c->logCritical("\n A fatal error occurred");
  }
  return tessary::ComOpenFailErr;
}

}  // namespace

// Step 10: download the agent, or fall back to one that is running.
static int64_t connect_download(LineConnector& op, const Args& args, const char* tag, bool report) {
  // A failed download can still end in 0 when recovery is allowed and the sync finds a running
  // agent. If the sync fails too, the caller gets the download's code, not the sync's. A ROM
  // version mismatch returns before any recovery is tried.
  auto c = op.ch();
  const int64_t ret = op.DownloadAgent(args);
  if (ret == 0) return 0;
  if (ret == tessary::RomVerNotMatchErr) {
    c->logError(fmt("%s DownloadAgent failed(0x%x), Rom Ver Not Match", tag, ret));
    return ret;
  }
  c->logError(fmt("DownloadAgent failed(0x%x)", ret));
  if (op.Session().GetLPCTryRecover(args) == 0) {
    op.tLineControl.CloseSer(args);
    if (report) op.MulDlDUpdBurnAgRslt(args);
    return ret;
  }
  if (op.LPCSyncDetect(args) != 0) {
    op.tLineControl.CloseSer(args);
    return ret;
  }
  return 0;
}

// Steps 14 to 17: first-stage secure download, negotiated when pending.
static int64_t connect_secure(LineConnector& op, const Configuration& args) {
  // Runs after TryConnect has synchronised the agent, as the negotiation is a call over that link.
  // It also returns 0 with nothing negotiated, when the configuration is not supported or no
  // negotiation is pending.
  auto c = op.ch();
  int64_t ret = op.tBl1SecDldCtx.LoadBl1SecDldCfgFor(args, op.tLineControl.Runtime().kept);
  if (ret != 0) {
    c->logError(fmt("TryConnect LoadBl1SecDldCfg fail %d", ret));
    op.tLineControl.CloseSer(args);
    return ret;
  }
  if (op.tBl1SecDldCtx.ChkBl1SecDldCfgSup() == 0) return 0;
  if (op.tBl1SecDldCtx.ChkBl1DldCtxNegoPend() != 1) return 0;
  ret = op.tLPCMgr.LPBl1CSecDldCtxNegoCall(op.tBl1SecDldCtx);
  if (ret != 0) {
    c->logError(fmt("TryConnect SecDldCtx negotiate fail 0x%x", ret));
    op.tLineControl.CloseSer(args);
    return ret;
  }
  return 0;
}

// The stages build on each other, and a failure code ends the chain. With sel 0 the agent is
// downloaded and then synchronised; with sel 1 the download is left out and the baud change and
// sync follow directly; a sel above 1 is returned as the error.
int64_t LineConnector::TryConnect(const Args& args) {
  auto c = ch();
  line_.ConnectionBegins();
  int64_t ret = connect_open(*this, args);
  if (ret != 0) return ret;
  const int64_t sel = BootSyncDetSelProc(args);
  if (sel > 1) {
    c->logError("BootSyncDetSelProc failed");
    c->logError(fmt("TryConnect failed(0x%x)", sel));
    return sel;
  }
  osmund::SetTraceInfo(args);
  download::SetTraceInfo(args);
  if (sel == 0) {
    tDLDMgr.SetDLDSynDetStepStart();
    ret = connect_download(*this, args, "TryConnect", false);
    if (ret != 0) return ret;
  }
  if ((ret = tLineControl.ConfigAgentBaud(args).value_or(0)) != 0) {
    line_.SetAgDownloadStatus(AgNotDownloadStatus);
    tLineControl.SetBoardStatus(BoardStatusNotReset);
    tLineControl.CloseSer(args);
    return ret;
  }
  ret = tLPCMgr.LPCSyncProcess(args);
  if (ret != 0) {
    c->logError(fmt("LPCSyncProcess failed(0x%x)", ret));
    if (line_.GetAgDownloadStatus() == AgDownloadStatus) {
      c->logWarn("Agentboot connection break");
      ret = tessary::AgentBootSyncErr;
    }
    c->logError(fmt("LPCSyncProcess failed(0x%x)", ret));
    line_.SetAgDownloadStatus(AgNotDownloadStatus);
    tLineControl.SetBoardStatus(BoardStatusNotReset);
    tLineControl.CloseSer(args);
    return ret;
  }
  if (line_.GetAgDownloadStatus() != AgDownloadStatus) line_.AgentSynced();
  return connect_secure(*this, args);
}

int64_t LineConnector::TryAgDldOrSync(const Args& args, int64_t dld_sync_mux_sel) {
  if (dld_sync_mux_sel == 0) {
    tDLDMgr.SetDLDSynDetStepStart();
    // Cleared before the download, so that the break flag MulDlDUpdBurnAgRslt reads after a
    // failure belongs to this attempt and not to an earlier one.
    tDLDMgr.ClrStep0BrPreamGlbRstBrk();
    return connect_download(*this, args, "TryAgDldOrSync", true);
  }
  tDLDMgr.SetDLDSynDetStepStart();
  const int64_t ret = LPCSyncDetect(args);
  if (ret != 0) {
    tLineControl.CloseSer(args);
    return ret;
  }
  return 0;
}

void LineConnector::MulDlDUpdBurnAgRslt(const Request& args) {
  const auto& info = args.tBurnAgInfo;
  if (!info || !info->reportable) return;
  if (tDLDMgr.GetStep0BrPreamGlbRstBrk() == 1) {
    info->glbrst_brk = 1;
    ch()->logError("MulDlDUpdBurnAgRslt step0_brompream_glbrst_brk 1");
  }
}

int64_t LineConnector::FlashOpResetBoard(const Args& args, int64_t way) {
  return reset_board(args, way, DetectPortOf(args, line_.Runtime()));
}

int64_t LineConnector::reset_board(const Args& args, int64_t way, DetectPort after) {
  // Any reset performed puts the board back into its boot ROM, whatever
  // the status said before: the agent and the loader link are gone.
  const int64_t before = tLineControl.ResetsDone;
  const int64_t ret = tLineControl.ResetBoardLeaving(args, *line_.Runtime().ser, way, after);
  // The counter tells whether a reset took place even when the call returned an error. With way 0,
  // a count of 7 before and after keeps the agent status, while 7 becoming 8 updates it; way 1
  // updates it regardless of the count.
  if (way == 1 || tLineControl.ResetsDone != before) line_.UpdateStatAfterReset();
  return ret;
}

}  // namespace torvane
