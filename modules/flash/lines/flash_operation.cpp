/*
 * Builds a line's collaborators and keeps the bookkeeping that its commands share: agent status,
 * result of the last fresh agent download, and the board's replies for the host. A board reset
 * passes through FlashOpResetBoard, which decides whether the agent status and loader sync still
 * hold afterwards. The replies sit behind one mutex because the host polls them while the line
 * works; the agent fields have no lock here.
 */
#include "flash/lines/flash_operation.h"

#include "download/download_const.h"
#include "flash/lines/line_log.h"
#include "loader/lpc_cells.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

// The managers receive the parent adapters by reference. The adapters are declared ahead of the
// managers, so they are built earlier and destroyed later; moving them below would hand out
// references to unbuilt objects.
FlashOperation::FlashOperation(std::string mod_name)
    : ModName(std::move(mod_name)),
      tLineControl(*this),
      tBootDetMgr(harlock_parent_),
      tDLDMgr(dld_parent_),
      tLPCMgr(lpc_parent_),
      tBl1SecDldCtx(*this),
      tSecCtlCtx(*this),
      tCatchedChipInfo(*this) {}

FlashOperation::~FlashOperation() = default;

// False means no lock was supplied, so a line class without an override gets an error logged by
// CallChildImageLock.
bool FlashOperation::ImageLock() { return false; }
bool FlashOperation::ImageUnLock() { return false; }
int64_t FlashOperation::GetDetectPara() const { return 0; }

std::shared_ptr<ventry::Channel> FlashOperation::ch() const { return ModLog(ModName); }

// ---------------- serial trace, forwarders, image lock ----------------

void FlashOperation::LogSerOpen(const Args& args, const std::string& msgstr) {
  try {
    // Bit 0 alone enables this trace: 3 logs and 2 does not. A standard exception while tracing
    // becomes a log line instead of stopping the serial work.
    if ((args.trc_ser_int & 1) == 1) ch()->log("FlhOP,SerOpen->" + msgstr);
  } catch (const std::exception&) {
    ch()->log("FlhOP,LogSerOpen except");
  }
}

void FlashOperation::LogSerClose(const Args& args, const std::string& msgstr) {
  try {
    if ((args.trc_ser_int & 1) == 1) ch()->log("FlhOP,SerClose->" + msgstr);
  } catch (const std::exception&) {
    ch()->log("FlhOP,LogSerClose except");
  }
}

int64_t FlashOperation::UpdateRomVComFlag(Args& args, SerialPort& ser) {
  return tLineControl.UpdateRomVComFlag(args, ser);
}

void FlashOperation::CallChildImageLock() {
  // A failed lock is logged and not returned, so the caller goes on without being told.
  if (!ImageLock()) ch()->logError("CallChildImageLock fail");
}

void FlashOperation::CallChildImageUnLock() {
  if (!ImageUnLock()) ch()->logError("CallChildImageUnLock fail");
}

void FlashOperation::ResetDldStat() { tDLDMgr.DLDStatReset(); }

// One preamble round for the detection manager: its echo within a short wait.
bool FlashOperation::HarlockParent::HarlockProbe(SerialPort& ser, bool agent) {
  return download::PreambleEcho(ser, agent ? osmund::LpcPreambleWord : download::BromPreambleWord, 0.2);
}

// ---------------- agent status and reset bookkeeping ----------------

void FlashOperation::SetAgDownloadStatus(int64_t stat) {
  AgDownloadStatusVar = stat;
  ch()->logDebug(fmt("SetAgDownloadStatus %d", AgDownloadStatusVar));
}

int64_t FlashOperation::GetAgDownloadStatus() {
  ch()->logDebug(fmt("GetAgDownloadStatus %d", AgDownloadStatusVar));
  return AgDownloadStatusVar;
}

// Success flag and ROM version are cleared together, so a version never outlives the download it
// came from.
void FlashOperation::ClrCurAgNewDldSucAndRV() {
  CurAgNewDldAndSuc = 0;
  AgNewDldSucFdBkRomVerInt = 0;
}

void FlashOperation::SetCurAgNewDldSucAndRV(int64_t cur_ag_new_dld_and_suc, int64_t ag_new_dld_suc_fdbk_rom_ver_int) {
  CurAgNewDldAndSuc = cur_ag_new_dld_and_suc;
  AgNewDldSucFdBkRomVerInt = ag_new_dld_suc_fdbk_rom_ver_int;
}

std::pair<int64_t, int64_t> FlashOperation::GetCurAgNewDldSucAndRV() const {
  return {CurAgNewDldAndSuc, AgNewDldSucFdBkRomVerInt};
}

// After a reset the agent must be downloaded and synchronised afresh. A status other than
// "downloaded" is left as it is.
void FlashOperation::UpdateStatAfterReset() {
  if (AgDownloadStatusVar == AgDownloadStatus) SetAgDownloadStatus(AgNotDownloadStatus);
  if (tLPCMgr.GetSyncStat() != 0) tLPCMgr.ResetSyncStat();
}

int64_t FlashOperation::FlashOpResetBoard(Args& args, SerialPort&, int64_t way) {
  // Read before the reset, since ResetBoard may change it and the test below needs both sides of
  // the transition.
  const int64_t prev = tLineControl.BoardStatusVar;
  const int64_t ret = tLineControl.ResetBoard(args, *args.ser, way);
  const int64_t cur = tLineControl.BoardStatusVar;
  // Way 1 drops the agent state whatever ResetBoard returned. Other ways drop it when the board
  // went from not reset to reset, so a board already marked reset keeps its agent status.
  if (way == 1)
    UpdateStatAfterReset();
  else if (prev == BoardStatusNotReset && cur == BoardStatusReset)
    UpdateStatAfterReset();
  return ret;
}

// The rules are tried in order and the first match decides. The multi-download ban beats
// lpc_recover_en; after it, recovery is allowed unless cli_flag is 1 with lpc_recover_en not 1.
int64_t FlashOperation::GetLPCTryRecover(const Args& args) {
  auto c = ch();
  if (args.mului_norecovery && *args.mului_norecovery == 1) {
    c->log("LPCTryRecover not allow for multi download");
    return 0;
  }
  if (!args.cli_flag) {
    c->log("LPCTryRecover enable");
    return 1;
  }
  if (*args.cli_flag != 1) {
    c->log("LPCTryRecover enable, cli_flag not set");
    return 1;
  }
  if (args.lpc_recover_en == 1) {
    c->log("LPCTryRecover configured");
    return 1;
  }
  c->log("LPCTryRecover not allow");
  return 0;
}

int64_t FlashOperation::GetCliFlag(const Args& args) { return args.cli_flag && *args.cli_flag == 1 ? 1 : 0; }

int64_t FlashOperation::GetCliSkipConnect(const Args& args) {
  // Any nonzero value counts here, unlike GetCliFlag, which wants exactly 1: a value of 2 gives 1
  // here and 0 there.
  return args.skipconnect && *args.skipconnect != 0 ? 1 : 0;
}

// ---------------- host polling ----------------

std::optional<Bytes> FlashOperation::GetATResetRspStr() const {
  // The copy to return is made before the guard unlocks, so the host never sees a half-replaced
  // reply.
  std::lock_guard lock(rsp_mutex_);
  return ATResetRspStr;
}

std::optional<Bytes> FlashOperation::GetAssSndPortCmdRspStr() const {
  std::lock_guard lock(rsp_mutex_);
  return AssSndPortCmdRspStr;
}

void FlashOperation::SetATResetRspStr(std::optional<Bytes> v) {
  std::lock_guard lock(rsp_mutex_);
  ATResetRspStr = std::move(v);
}

void FlashOperation::SetAssSndPortCmdRspStr(std::optional<Bytes> v) {
  // The same mutex as the AT reply, so no method here may call another of these accessors while
  // holding it: std::mutex is not recursive.
  std::lock_guard lock(rsp_mutex_);
  AssSndPortCmdRspStr = std::move(v);
}

}  // namespace torvane
