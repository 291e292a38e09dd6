#include "flash/productline/polling.h"

#include <string>
#include <utility>

#include "flash/handoff/module_helpers.h"
#include "flash/handoff/param_handoff.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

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
  const std::optional<std::string_view> kept = pl->Reinit();
  if (!kept) {
    kept_warned = false;
    return pl;
  }
  const std::string text = fmt("GetProductLine: %s, the product line is kept as it is", std::string(*kept));
  if (!std::exchange(kept_warned, true))
    ModLog()->logWarn(text);
  else
    ModLog()->logDebug(text);
  return pl;
}

std::optional<support::Bytes> GetLineATResetRsp(std::optional<int64_t> lineid) {
  return ProductLine::Instance()->GetLineATResetRsp(lineid);
}
int64_t GetLineDetStat(std::optional<int64_t> lineid) { return ProductLine::Instance()->GetLineDetStat(lineid); }
std::optional<int64_t> GetLineDldStat(std::optional<int64_t> lineid, int64_t idx) {
  return ProductLine::Instance()->GetLineDldStat(lineid, idx);
}
std::optional<int64_t> GetLineDldErrV(std::optional<int64_t> lineid, int64_t idx) {
  return ProductLine::Instance()->GetLineDldErrV(lineid, idx);
}
int64_t GetDLDProcSize(std::optional<int64_t> lineid) { return ProductLine::Instance()->GetLineDldProcSize(lineid); }
int64_t GetDLDTotalSize(std::optional<int64_t> lineid) { return ProductLine::Instance()->GetLineDldTotalSize(lineid); }
int64_t GetBatchDLDTotalSize(std::optional<int64_t> lineid) { return ProductLine::Instance()->GetLineBatchDldTotalSize(lineid); }
int64_t GetDLDInfo(std::optional<int64_t> lineid, const args::Args& args) {
  return ProductLine::Instance()->GetLineDldInfo(lineid, args);
}

}  // namespace torvane
