#pragma once
// One production line: a board on one serial port, known by its number. The
// flash operation completed with what only a line knows: its product line,
// its claim state, its download-size snapshot and the hooks into the shared
// image lock and the installed detection mode.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "args/host_records.h"
#include "flash/burn/flash_operation.h"

namespace torvane {

class ProductLine;

class FlashLineOne : public FlashOperation {
 public:
  static constexpr int64_t StatTypeEnd = 0;
  static constexpr int64_t StatTypeStart = 1;

  FlashLineOne(ProductLine& tProductLine, int64_t LineId);

  void SetStatStart();
  void SetStatEnd();
  int64_t GetStat() const { return Stat.load(); }
  bool IsBusy() const { return Stat.load() == StatTypeStart; }

  // Hooks of the flash operation.
  int64_t GetDetectPara() const override;
  bool ImageLock() override;
  bool ImageUnLock() override;

  // The burn's download-size snapshot ("burn" or "burnone").
  void LineOpSnap(const Args& args, const std::string& op) override;
  std::optional<int64_t> UpdateDldSnap(const Args& args, const std::string& cmd);
  // One entry per selected image into the caller's record.
  int64_t GetDldInfo(const Args& args, args::DldInfoClass& tdldinfo);

  ProductLine& tProductLine;
  const int64_t LineId;
  // Written by the line's thread, read by the host's polls.
  std::atomic<int64_t> Stat{StatTypeEnd};
  std::atomic<int64_t> TotalSize{0};
  std::atomic<int64_t> BatchTotalSize{0};
};

}  // namespace torvane
