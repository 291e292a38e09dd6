#pragma once
// The host's polling functions: forwarders to the product line's queries.
// A line id is the host's value; one that is no 64-bit integer names no line.
#include <cstdint>
#include <memory>
#include <optional>

#include "args/args.h"
#include "flash/productline/product_line.h"
#include "support/value.h"

namespace torvane {

// The running product line, obtained under tGlobalLock.
std::shared_ptr<ProductLine> GetProductLine();

std::optional<support::Bytes> GetLineATResetRsp(const support::Value& lineid);
int64_t GetLineDetStat(const support::Value& lineid);
std::optional<int64_t> GetLineDldStat(const support::Value& lineid, int64_t idx);
std::optional<int64_t> GetLineDldErrV(const support::Value& lineid, int64_t idx);
int64_t GetDLDProcSize(const support::Value& lineid);
int64_t GetDLDTotalSize(const support::Value& lineid);
int64_t GetBatchDLDTotalSize(const support::Value& lineid);
int64_t GetDLDInfo(const support::Value& lineid, const args::Args& args);

}  // namespace torvane
