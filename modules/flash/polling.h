#pragma once
// The host's polling functions: forwarders to the product line's queries.
#include <cstdint>
#include <memory>
#include <optional>

#include "config/args.h"
#include "flash/product_line.h"

namespace torvane {

// The running product line, obtained under tGlobalLock.
std::shared_ptr<ProductLine> GetProductLine();

std::optional<support::Bytes> GetLineATResetRsp(int64_t lineid);
int64_t GetLineDetStat(int64_t lineid);
std::optional<int64_t> GetLineDldStat(int64_t lineid, int64_t idx);
std::optional<int64_t> GetLineDldErrV(int64_t lineid, int64_t idx);
int64_t GetDLDProcSize(int64_t lineid);
int64_t GetDLDTotalSize(int64_t lineid);
int64_t GetBatchDLDTotalSize(int64_t lineid);
int64_t GetDLDInfo(int64_t lineid, const quillet::Args& args);

}  // namespace torvane
