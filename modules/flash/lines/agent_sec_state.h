#pragma once
// What a line knows of its running agent for the secure check: the ROM
// version its boot ROM fed back when the line downloaded it (none when the
// line did not bring this agent up itself), whether the board's fuse
// feedback said it enforces secure boot, and the installed set a check last
// passed for on this agent with the bytes of each image it checked. Kept by
// the line between commands; only the thread running the line's command
// touches it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "flash/handoff/param_handoff.h"
#include "image/image_info.h"
#include "support/bytes.h"

namespace torvane {

class AgentSecState {
 public:
  // A fresh agent download with the ROM version fed back during it.
  void Downloaded(int64_t rom_ver);
  // An agent found running that the line did not bring up in the commands
  // it kept track of: its ROM version is unknown.
  void Resynced();
  // The board's fuse feedback says secure boot is enforced.
  void FeedbackSecure() { secure_feedback_ = true; }
  // The digests of the bytes a check read, by the descriptor of the set
  // they were prepared from.
  using Checked = std::map<const image::ImageInfo*, support::Bytes>;
  static support::Bytes DigestOf(const image::ImageInfo& copy);
  // A check passed on this agent for the images and parameters of `set`,
  // having read `checked`.
  void Passed(const CommandSet& set, Checked checked);

  // The ROM version of the agent's download; none when unknown.
  const std::optional<int64_t>& RomVer() const { return rom_ver_; }
  bool SecureFeedback() const { return secure_feedback_; }
  // Whether a check passed on this agent for `set` (the same installed
  // parameters and image lists; a load installs others).
  bool PassedFor(const CommandSet& set) const;
  // Whether `copy`, prepared from `info` of the set a check passed for, holds
  // the bytes the check read (true for an image the check did not read).
  bool AsChecked(const image::ImageInfo* info, const image::ImageInfo& copy) const;

 private:
  std::optional<int64_t> rom_ver_;
  bool secure_feedback_ = false;
  bool passed_ = false;
  std::weak_ptr<const Args> passed_args_;
  std::weak_ptr<const ImageLists> passed_lists_;
  // Keyed by descriptors of the passed set's lists, which that set keeps.
  Checked checked_;
};

}  // namespace torvane
