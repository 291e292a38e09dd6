#pragma once
// The host's polling functions: forwarders to the product line's queries.
// A line number none names no line.
#include <cstdint>
#include <memory>
#include <optional>

#include "args/args.h"
#include "flash/productline/product_line.h"
#include "support/bytes.h"

namespace torvane {

// The running product line, obtained under tGlobalLock.
std::shared_ptr<ProductLine> GetProductLine();

std::optional<support::Bytes> GetLineATResetRsp(std::optional<int64_t> lineid);
int64_t GetLineDetStat(std::optional<int64_t> lineid);
std::optional<int64_t> GetLineDldStat(std::optional<int64_t> lineid, int64_t idx);
std::optional<int64_t> GetLineDldErrV(std::optional<int64_t> lineid, int64_t idx);
int64_t GetDLDProcSize(std::optional<int64_t> lineid);
int64_t GetDLDTotalSize(std::optional<int64_t> lineid);
int64_t GetBatchDLDTotalSize(std::optional<int64_t> lineid);
int64_t GetDLDInfo(std::optional<int64_t> lineid, const args::Args& args);

}  // namespace torvane
