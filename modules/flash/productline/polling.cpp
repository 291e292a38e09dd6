#include "flash/productline/polling.h"

#include "flash/handoff/module_helpers.h"
#include "flash/handoff/param_handoff.h"

namespace torvane {

namespace {
// Under tGlobalLock: a refused re-initialisation was warned of since the
// last one that went through.
bool kept_warned = false;
}  // namespace

std::shared_ptr<ProductLine> GetProductLine() {
  std::lock_guard lock(tGlobalLock());
  auto pl = ProductLine::Instance();
  // A line under way keeps its claim: the product line stays as it is. A
  // host polling while lines burn hears of it once per busy spell.
  if (pl->Reinit()) {
    kept_warned = false;
  } else if (!kept_warned) {
    kept_warned = true;
    ModLog()->logWarn("GetProductLine: a command is under way, the product line is kept as it is");
  } else {
    ModLog()->logDebug("GetProductLine: a command is under way, the product line is kept as it is");
  }
  return pl;
}

std::optional<support::Bytes> GetLineATResetRsp(const support::Value& lineid) {
  return ProductLine::Instance()->GetLineATResetRsp(lineid);
}
int64_t GetLineDetStat(const support::Value& lineid) { return ProductLine::Instance()->GetLineDetStat(lineid); }
std::optional<int64_t> GetLineDldStat(const support::Value& lineid, int64_t idx) {
  return ProductLine::Instance()->GetLineDldStat(lineid, idx);
}
std::optional<int64_t> GetLineDldErrV(const support::Value& lineid, int64_t idx) {
  return ProductLine::Instance()->GetLineDldErrV(lineid, idx);
}
int64_t GetDLDProcSize(const support::Value& lineid) { return ProductLine::Instance()->GetLineDldProcSize(lineid); }
int64_t GetDLDTotalSize(const support::Value& lineid) { return ProductLine::Instance()->GetLineDldTotalSize(lineid); }
int64_t GetBatchDLDTotalSize(const support::Value& lineid) { return ProductLine::Instance()->GetLineBatchDldTotalSize(lineid); }
int64_t GetDLDInfo(const support::Value& lineid, const args::Args& args) {
  return ProductLine::Instance()->GetLineDldInfo(lineid, args);
}

}  // namespace torvane
