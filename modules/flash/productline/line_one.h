#pragma once
// One production line: a board on one serial port, known by its number. The
// flash operation made with what a line shares with its product line (the
// image lock, the detection mode of the command's set, the download-size
// snapshot), and its claim state.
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

  // The download-size snapshot of the command's set ("burn" or "burnone").
  std::optional<int64_t> UpdateDldSnap(const args::Configuration& args, const std::string& cmd);
  // One entry per selected image into the caller's record.
  int64_t GetDldInfo(const args::Configuration& args, args::DldInfoClass& tdldinfo);

  ProductLine& tProductLine;
  const int64_t LineId;
  // Written by the line's thread, read by the host's polls.
  std::atomic<int64_t> Stat{StatTypeEnd};
  DldSnap& tDldSnap;
};

}  // namespace torvane
