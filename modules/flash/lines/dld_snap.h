#pragma once
// The download sizes of a line's burn that the host polls: the images the
// burn downloads, taken from the command's set when the burn starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "args/args.h"
#include "args/host_records.h"
#include "flash/handoff/param_handoff.h"
#include "platform/ventry.h"

namespace torvane {

class DldSnap {
 public:
  // Sizes of `set`'s images that `args` downloads ("burn" or "burnone",
  // which counts the flexible images too); none before the first load.
  std::optional<int64_t> Update(const CommandSet& set, const args::Configuration& args, const std::string& cmd,
                                const std::shared_ptr<ventry::Channel>& ch);
  // One entry per selected image into the caller's record.
  static int64_t Info(const CommandSet& set, const args::Configuration& args, args::DldInfoClass& tdldinfo,
                      const std::shared_ptr<ventry::Channel>& ch);

  // Written by the line's thread, read by the host's polls.
  std::atomic<int64_t> TotalSize{0};
  std::atomic<int64_t> BatchTotalSize{0};
};

}  // namespace torvane
