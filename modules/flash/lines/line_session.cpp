/*
 * Keeps a line's state between commands and lets code below a command find that command's set
 * without passing it along. CommandSetScope objects form a per-thread chain through t_scope, and
 * Set() searches it for this line. Connection, agent sync and reset events move the agent status
 * and flags, which later steps read back. The image lock has two routes, one for the host and one
 * for the line's own work, and both cope with a line that has no lock. The reset answers have
 * their own mutex because the host polls them during a command.
 */
#include "flash/lines/line_session.h"

#include "download/download_const.h"
#include "flash/lines/line_log.h"
#include "loader/lpc_cells.h"
#include "support/errors.h"
#include "support/lock_holds.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

// Member declaration order decides construction: ModName and the three parent adapters come before
// the collaborators that receive them. Moving the adapters below the managers would hand out
// references to objects not yet built.
LineSession::LineSession(std::string mod_name, LineTies ties)
    : ModName(std::move(mod_name)),
      ties_(std::move(ties)),
      tLineControl(*this),
      tBootDetMgr(harlock_parent_),
      tDLDMgr(dld_parent_),
      tLPCMgr(lpc_parent_),
      tBl1SecDldCtx(*this),
      tSecCtlCtx(*this),
      tCatchedChipInfo(*this) {}

LineSession::~LineSession() = default;

bool LineSession::ImageLock() {
  if (!ties_.image_lock) return false;
  support::lock_for_host(*ties_.image_lock);
  return true;
}

bool LineSession::ImageUnLock() {
  if (!ties_.image_lock) return false;
  // As the host's own lock: releasing a lock that the host does not hold raises.
  support::unlock_for_host(*ties_.image_lock);
  return true;
}

// Outside any command scope, Set() takes a fresh set, so two calls may then see different
// configurations.
int64_t LineSession::GetDetectPara() const {
  if (!ties_.detect_of_set) return 0;
  auto config = Set().config;
  if (!config) throw support::AttributeError("'ProductLine' object has no attribute 'args'");
  return config->detect;
}

void LineSession::LineOpSnap(const args::Configuration& args, const std::string& op) {
  if (ties_.snap) ties_.snap->Update(Set(), args, op, ch());
}

std::shared_ptr<ventry::Channel> LineSession::ch() const { return ModLog(ModName); }

// ---------------- the command's set ----------------

namespace {
// The innermost scope of this thread: only the thread running a command
// sees its set, so a host thread polling the line never reads it.
thread_local const CommandSetScope* t_scope = nullptr;
}  // namespace

// outer_ takes the old t_scope before the body replaces it. Since t_scope changes only after every
// member is built, a constructor that throws leaves the chain as it was.
CommandSetScope::CommandSetScope(const LineSession& line, CommandSet set, Args* record)
    : line_(line), set_(std::move(set)), outer_(t_scope), runtime_(&line, record) {
  t_scope = this;
}

CommandSetScope::CommandSetScope(const LineSession& line, CommandSet set, LineRuntime start)
    : line_(line), set_(std::move(set)), outer_(t_scope), runtime_(&line, std::move(start)) {
  t_scope = this;
}

// Scopes must end in reverse order on the thread that opened them, otherwise t_scope would point
// at a scope already destroyed.
CommandSetScope::~CommandSetScope() { t_scope = outer_; }

// The pointer form of dynamic_cast yields null for a foreign parent instead of throwing.
const LineSession* LineSession::OwnerOf(const osmund::LPCManage& m) {
  const auto* parent = dynamic_cast<const LpcParent*>(&m.tLineParent);
  return parent ? &parent->Session() : nullptr;
}

CommandSet LineSession::Set() const {
  // Scopes of other lines are skipped, so with A, then B, then A again nested, line A gets the
  // innermost A set and line B still finds its own.
  for (const CommandSetScope* s = t_scope; s; s = s->outer_)
    if (&s->line_ == this) return s->set_;
  return TakeCommandSet();
}

// ---------------- serial trace, forwarders, image lock ----------------

void LineSession::LogSerOpen(const args::Configuration& args, const std::string& msgstr) {
  try {
    // Only bit 0 of trc_ser_int matters: 1 and 3 trace, 2 does not.
    if ((args.trc_ser_int & 1) == 1) ch()->log("FlhOP,SerOpen->" + msgstr);
  } catch (const std::exception&) {
    ch()->log("FlhOP,LogSerOpen except");
  }
}

void LineSession::LogSerClose(const args::Configuration& args, const std::string& msgstr) {
  try {
    if ((args.trc_ser_int & 1) == 1) ch()->log("FlhOP,SerClose->" + msgstr);
  } catch (const std::exception&) {
    ch()->log("FlhOP,LogSerClose except");
  }
}

int64_t LineSession::UpdateRomVComFlag(const args::Configuration& args, SerialPort& ser) {
  return tLineControl.UpdateRomVComFlag(args, ser);
}

// The line's own hold, under which its prints wait for the release.
void LineSession::CallChildImageLock() {
  if (!ties_.image_lock) return ch()->logError("CallChildImageLock fail");
  ties_.image_lock->lock();
}

void LineSession::CallChildImageUnLock() {
  if (!ties_.image_lock) return ch()->logError("CallChildImageUnLock fail");
  // Releasing a lock that nobody holds raises.
  if (ties_.image_lock->try_lock()) {
    ties_.image_lock->unlock();
    throw support::RuntimeError("release unlocked lock");
  }
  ties_.image_lock->unlock();
}

void LineSession::ResetDldStat() { tDLDMgr.DLDStatReset(); }

// One preamble round for the detection manager: its echo within a short wait.
bool LineSession::HarlockParent::HarlockProbe(SerialPort& ser, bool agent) {
  return download::PreambleEcho(ser, agent ? osmund::LpcPreambleWord : download::BromPreambleWord, 0.2);
}

// ---------------- agent status and reset bookkeeping ----------------

void LineSession::SetAgDownloadStatus(int64_t stat) {
  AgDownloadStatusVar = stat;
  ch()->logDebug(fmt("SetAgDownloadStatus %d", AgDownloadStatusVar));
}

int64_t LineSession::GetAgDownloadStatus() {
  ch()->logDebug(fmt("GetAgDownloadStatus %d", AgDownloadStatusVar));
  return AgDownloadStatusVar;
}

void LineSession::ClrCurAgNewDldSucAndRV() {
  CurAgNewDldAndSuc = 0;
  AgNewDldSucFdBkRomVerInt = 0;
}

// Runs before the command's agent work, so flags from the previous command cannot be taken for
// this one's.
void LineSession::ConnectionBegins() {
  ClrCurAgNewDldSucAndRV();
  tAgentSec.CommandBegins();
}

void LineSession::SetCurAgNewDldSucAndRV(int64_t cur_ag_new_dld_and_suc, int64_t ag_new_dld_suc_fdbk_rom_ver_int) {
  CurAgNewDldAndSuc = cur_ag_new_dld_and_suc;
  AgNewDldSucFdBkRomVerInt = ag_new_dld_suc_fdbk_rom_ver_int;
}

std::pair<int64_t, int64_t> LineSession::GetCurAgNewDldSucAndRV() const {
  return {CurAgNewDldAndSuc, AgNewDldSucFdBkRomVerInt};
}

// The status test must come before the update, which would make it always false. An agent already
// marked as downloaded keeps its tAgentSec state; any other is registered as new, with no value
// given.
void LineSession::AgentSynced() {
  if (AgDownloadStatusVar != AgDownloadStatus) tAgentSec.NewAgent(std::nullopt);
  SetAgDownloadStatus(AgDownloadStatus);
}

// Both steps are guarded, so a second call after the same reset changes nothing.
void LineSession::UpdateStatAfterReset() {
  if (AgDownloadStatusVar == AgDownloadStatus) SetAgDownloadStatus(AgNotDownloadStatus);
  if (tLPCMgr.GetSyncStat() != 0) tLPCMgr.ResetSyncStat();
}

// The checks run in priority order. mului_norecovery equal to 1 refuses whatever else is set. An
// absent cli_flag, or one other than 1, allows recovery; with cli_flag 1 it takes lpc_recover_en
// equal to 1.
int64_t LineSession::GetLPCTryRecover(const Args& args) {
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

int64_t LineSession::GetCliFlag(const Request& args) { return args.cli_flag && *args.cli_flag == 1 ? 1 : 0; }

// Any non-zero value counts here, so 2 gives 1, whereas GetCliFlag accepts exactly 1 and turns 2
// into 0. Absent values give 0 in both.
int64_t LineSession::GetCliSkipConnect(const Request& args) {
  return args.skipconnect && *args.skipconnect != 0 ? 1 : 0;
}

// ---------------- host polling ----------------

std::optional<Bytes> LineSession::GetATResetRspStr() const {
  // The return value is copied while the lock is held, so the caller keeps a whole answer even if
  // the line replaces it straight afterwards.
  std::lock_guard lock(rsp_mutex_);
  return ATResetRspStr;
}

std::optional<Bytes> LineSession::GetAssSndPortCmdRspStr() const {
  std::lock_guard lock(rsp_mutex_);
  return AssSndPortCmdRspStr;
}

void LineSession::SetATResetRspStr(std::optional<Bytes> v) {
  std::lock_guard lock(rsp_mutex_);
  ATResetRspStr = std::move(v);
}

void LineSession::SetAssSndPortCmdRspStr(std::optional<Bytes> v) {
  std::lock_guard lock(rsp_mutex_);
  AssSndPortCmdRspStr = std::move(v);
}

// ---------------- wrap-call answers ----------------

void LineSession::RecWrapCallStepInfo(const Request& args, const std::string& step_info_str) {
  auto log = ch();
  // A record without a wrap-call context loses the step with only an error logged; the command
  // itself goes on.
  if (!args.tWrapCallCtx) {
    log->logError("RecWrapCallStepInfo: attr tWrapCallCtx unlegal");
    return;
  }
  log->log(fmt("RecWrapCallStepInfo: %s", step_info_str));
  args.tWrapCallCtx->RecToStepInfoList(step_info_str);
}

void LineSession::UpdateWrapCallRsp(const Request& args, const std::string& rspstr) {
  auto log = ch();
  if (!args.tWrapCallCtx) {
    log->logError("UpdateWrapCallRsp: attr tWrapCallCtx unlegal");
    return;
  }
  log->log(fmt("UpdateWrapCallRsp: %s", rspstr));
  args.tWrapCallCtx->SetCallRspBytes(support::Bytes(rspstr.begin(), rspstr.end()));
}

}  // namespace torvane
