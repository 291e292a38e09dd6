// The product line's table of lines, its claims and its package operations.
#include "flash/productline/product_line.h"

#include <chrono>
#include <new>

#include "common/tessary.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "flash/productline/line_one.h"
#include "flash/lines/line_log.h"
#include "package/vantrel.h"
#include "support/errors.h"
#include "support/process_lock.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {
constexpr std::string_view kUnderWay = "a command is under way";

// tPLLock for a holder of tGlobalLock: waited for while one of the system's
// own holds has it (short, and none waits for tGlobalLock), never once the
// host holds it (its holder may be waiting for tGlobalLock): false then.
bool take_beside_host(support::DeferringMutex& m) {
  constexpr auto kSlice = std::chrono::milliseconds(20);
  while (!m.try_lock_for(kSlice))
    if (m.host_hold()) return false;
  return true;
}
}  // namespace

ProductLine::PLHold::PLHold(support::DeferringMutex& m, Wait w) : m_(m.held_here() ? nullptr : &m) {
  if (!m_) return;
  if (w == kUninterrupted) {
    support::lock_uninterrupted(m);
  } else if (!tGlobalLock().held_here()) {
    m.lock();
  } else if (!take_beside_host(m)) {
    m_ = nullptr;
    throw support::RuntimeError("tPLLock is held by the host: it is taken after tGlobalLock, not waited for "
                                "while tGlobalLock is held (release tPLLock before a call that takes tGlobalLock)");
  }
}

ProductLine::PLHold::~PLHold() {
  if (m_) m_->unlock();
}

std::shared_ptr<ProductLine> ProductLine::Instance() {
  static std::shared_ptr<ProductLine> instance(new ProductLine());
  return instance;
}

ProductLine::ProductLine() : ModName(torvane::ModName), tVantrel(std::make_shared<vantrel::CVantrel>()) {
  // The one instance lives as long as the process.
  support::on_fork_child([this] { RenewAfterFork(); });
}

// The parent's commands do not run in a forked child, and its lines are the
// parent's: the child's table starts empty (the parent's may have been
// changing at the fork, so it is left as it was, unread).
void ProductLine::RenewAfterFork() {
  new (&FlashLineList) std::vector<LinePtr>();
  Stat = 0;
  Commands = 0;
}

// The caller holds tGlobalLock, which the host's holder of either lock may
// be waiting for: a hold of the host keeps the table as it is. The image
// lock is looked at, never held with tPLLock.
std::optional<std::string_view> ProductLine::Reinit() {
  if (tPLLock.held_here() || !take_beside_host(tPLLock)) return "the line table's lock is held";
  std::lock_guard lock(tPLLock, std::adopt_lock);
  if (tImageLock->locked()) return "the image lock is held";
  if (Stat != 0 || Commands != 0) return kUnderWay;
  for (const auto& line : FlashLineList)
    if (IsLineBusy(*line)) return kUnderWay;
  FlashLineList.clear();
  tVantrel = std::make_shared<vantrel::CVantrel>();
  Stat = 0;
  ventry::LogMgr().ModLog(ModName)->log("init");
  return std::nullopt;
}

ProductLine::CommandScope::CommandScope(ProductLine& pl) : pl_(pl) {
  PLHold lock(pl_.tPLLock);
  ++pl_.Commands;
}

ProductLine::CommandScope::~CommandScope() {
  PLHold lock(pl_.tPLLock, PLHold::kUninterrupted);
  --pl_.Commands;
}

std::shared_ptr<vantrel::CVantrel> ProductLine::Vantrel() {
  // Replaced under both locks: a holder of tGlobalLock reads it as it is.
  if (tGlobalLock().held_here()) return tVantrel;
  PLHold lock(tPLLock);
  return tVantrel;
}

std::shared_ptr<args::Args> ProductLine::args() const { return CopyOfInstalledArgs(); }

LinePtr ProductLine::GetLineById(int64_t LineId) {
  PLHold lock(tPLLock);
  if (IsLineExist(LineId) == 0 && CreateOneLine(LineId) != 0) return nullptr;
  return FindLineById(LineId);
}

int64_t ProductLine::TryLockLine(const LinePtr& tLine) {
  if (!tLine) {
    ModLog()->logError("TryLockLine except -1");
    return tessary::LineBusyError;
  }
  try {
    return TryLockLineFunc(*tLine);
  } catch (const std::exception&) {
    ModLog()->logError(fmt("TryLockLine except %d", tLine->LineId));
    return tessary::LineBusyError;
  }
}

std::optional<int64_t> ProductLine::UnLockLine(const LinePtr& tLine) {
  if (!tLine) {
    ModLog()->logError("UnLockLine except -1");
    return tessary::LineBusyError;
  }
  try {
    UnLockLineFunc(*tLine);
    return std::nullopt;
  } catch (const std::exception&) {
    ModLog()->logError(fmt("UnLockLine except %d", tLine->LineId));
    return tessary::LineBusyError;
  }
}

int64_t ProductLine::TryLockLineFunc(FlashLineOne& tLine) {
  TopThreadMsg msg(ModName, tLine.LineId);
  PLHold lock(tPLLock);
  if (Stat == 0) {
    bool unsynced = false;
    for (const auto& line : FlashLineList) {
      if (!IsLineBusy(*line)) continue;
      TopThreadMsg(ModName, line->LineId).logError("TryLockLine, thread stat not sync");
      unsynced = true;
    }
    if (unsynced) return tessary::LineBusyError;
  }
  if (IsLineBusy(tLine)) {
    msg.logError("TryLockLine, thread stat busy");
    return tessary::LineBusyError;
  }
  Stat = 1;
  SetLineStart(tLine);
  return 0;
}

void ProductLine::UnLockLineFunc(FlashLineOne& tLine) {
  // A release is not interrupted: the line would stay claimed.
  PLHold lock(tPLLock, PLHold::kUninterrupted);
  if (Stat == 0) TopThreadMsg(ModName, tLine.LineId).logError("UnLockLine, thread stat not sync");
  SetLineEnd(tLine);
  for (const auto& line : FlashLineList)
    if (IsLineBusy(*line)) return;
  Stat = 0;
}

int64_t ProductLine::GetPLStat() {
  PLHold lock(tPLLock);
  return Stat;
}

std::vector<LinePtr> ProductLine::Lines() {
  PLHold lock(tPLLock);
  return FlashLineList;
}

int64_t ProductLine::IsLineExist(int64_t LineId) const { return FindLineById(LineId) ? 1 : 0; }

LinePtr ProductLine::FindLineById(int64_t LineId) const {
  for (const auto& line : FlashLineList)
    if (line->LineId == LineId) return line;
  return nullptr;
}

LinePtr ProductLine::FindLineById(std::optional<int64_t> LineId) const {
  return LineId ? FindLineById(*LineId) : nullptr;
}

int64_t ProductLine::CreateOneLine(int64_t LineId) {
  if (IsLineExist(LineId)) return tessary::CreateLineFailError;
  FlashLineList.push_back(std::make_shared<FlashLineOne>(*this, LineId));
  return 0;
}

void ProductLine::SetLineStart(FlashLineOne& tLine) { tLine.SetStatStart(); }
void ProductLine::SetLineEnd(FlashLineOne& tLine) { tLine.SetStatEnd(); }
int64_t ProductLine::GetLineStat(const FlashLineOne& tLine) const { return tLine.GetStat(); }
bool ProductLine::IsLineBusy(const FlashLineOne& tLine) const { return tLine.IsBusy(); }

int64_t ProductLine::Pkg2Img(args::Args& args) {
  if (int64_t ret = vantrel::RefuseNoPkgFlag(args, "Pkg2Img", ModLog()); ret != 0) return ret;
  // The controller is the host's too (attribute tVantrel): one call at a time.
  auto ctl = Vantrel();
  std::lock_guard lock(ctl->host_mutex());
  return ctl->Pkg2Img(args);
}

int64_t ProductLine::ChkPkgImg(args::Args& args) {
  if (int64_t ret = vantrel::RefuseNoPkgFlag(args, "ChkPkgImg", ModLog()); ret != 0) return ret;
  auto ctl = Vantrel();
  std::lock_guard lock(ctl->host_mutex());
  return ctl->PkgChkExtOnly(args);
}

}  // namespace torvane
