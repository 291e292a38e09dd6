/*
 * Builds a flash operation from its module name and hands its helpers either the operation itself
 * or a parent adapter kept beside them. The two response strings are shared state: getters and
 * setters move whole optionals under rsp_mutex_, so a reader holds its own copy and a later set
 * cannot change it.
 */
#include "flash/flash_operation.h"

namespace torvane {

// Members are initialised in their declared order, so ModName has to be declared ahead of
// tLineControl, whose constructor reads it from the half-built operation.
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

bool FlashOperation::ImageLock() { return false; }
bool FlashOperation::ImageUnLock() { return false; }
int64_t FlashOperation::GetDetectPara() const { return 0; }

std::shared_ptr<ventry::Channel> FlashOperation::ch() const {
  // One manager serves every operation; it is made at the first call, and the language guards that
  // against two threads.
  static ventry::LogMgr mgr;
  return mgr.ModLog(ModName);
}

std::optional<Bytes> FlashOperation::GetATResetRspStr() const {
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
  std::lock_guard lock(rsp_mutex_);
  AssSndPortCmdRspStr = std::move(v);
}

}  // namespace torvane
