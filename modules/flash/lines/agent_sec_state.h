#pragma once
// What a line knows of its running agent for the secure check: the ROM
// version its boot ROM fed back when the line downloaded it (none when the
// line did not bring this agent up itself), whether the board's fuse
// feedback said it enforces secure boot, and the installed set a check last
// passed for on this agent. Kept by the line between commands; only the
// thread running the line's command touches it.
#include <cstdint>
#include <memory>
#include <optional>

#include "flash/handoff/param_handoff.h"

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
  // A check passed on this agent for the images and parameters of `set`.
  void Passed(const CommandSet& set);

  // The ROM version of the agent's download; none when unknown.
  const std::optional<int64_t>& RomVer() const { return rom_ver_; }
  bool SecureFeedback() const { return secure_feedback_; }
  // Whether a check passed on this agent for `set` (the same installed
  // parameters and image lists; a load installs others).
  bool PassedFor(const CommandSet& set) const;

 private:
  std::optional<int64_t> rom_ver_;
  bool secure_feedback_ = false;
  bool passed_ = false;
  std::weak_ptr<const Args> passed_args_;
  std::weak_ptr<const ImageLists> passed_lists_;
};

}  // namespace torvane
