/*
 * Answers the host's polls by passing the line number, and the image index or argument record
 * where there is one, unchanged to the object ProductLine::Instance() returns. Nothing is checked,
 * cached or caught here, so results and exceptions reach the caller as the query gives them.
 */
#include "flash/polling.h"

#include "flash/handoff.h"

namespace torvane {

std::shared_ptr<ProductLine> GetProductLine() {
  // Covers only the fetch: the caller uses the returned object after this lock is released.
  std::lock_guard<std::mutex> lock(tGlobalLock());
  return ProductLine::Instance();
}

std::optional<support::Bytes> GetLineATResetRsp(int64_t lineid) {
  return ProductLine::Instance()->GetLineATResetRsp(lineid);
}
int64_t GetLineDetStat(int64_t lineid) { return ProductLine::Instance()->GetLineDetStat(lineid); }
std::optional<int64_t> GetLineDldStat(int64_t lineid, int64_t idx) {
  return ProductLine::Instance()->GetLineDldStat(lineid, idx);
}
std::optional<int64_t> GetLineDldErrV(int64_t lineid, int64_t idx) {
  return ProductLine::Instance()->GetLineDldErrV(lineid, idx);
}
int64_t GetDLDProcSize(int64_t lineid) { return ProductLine::Instance()->GetLineDldProcSize(lineid); }
int64_t GetDLDTotalSize(int64_t lineid) { return ProductLine::Instance()->GetLineDldTotalSize(lineid); }
int64_t GetBatchDLDTotalSize(int64_t lineid) { return ProductLine::Instance()->GetLineBatchDldTotalSize(lineid); }
int64_t GetDLDInfo(int64_t lineid, const quillet::Args& args) {
  return ProductLine::Instance()->GetLineDldInfo(lineid, args);
}

}  // namespace torvane
