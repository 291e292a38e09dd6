#pragma once
// What a line keeps of its running agent between commands: the version its
// boot ROM reported when the line downloaded it, and a passed secure check
// (the installed set it passed for, what it read of the command's record,
// the port and the security facts of the chip it judged, and the bytes and
// place of each image it read). The
// version goes when the line downloads or finds another agent; the pass
// then waits until the chip in front of the new agent is read again, and
// holds only if it is the chip it judged. A fuse burn drops the pass. Only
// the thread running the line's command touches it.
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "flash/handoff/param_handoff.h"
#include "flash/lines/image_snapshot.h"
#include "image/image_info.h"
#include "platform/serial_port.h"
#include "support/bytes.h"
#include "support/joined_bytes.h"

namespace torvane {

// What a check read of the command's record beside the chip and the
// images: the key policy, the use of external secure headers and the
// ROM-version parameters (the appended list none without transfer
// parameters). A pass holds only for a record that reads the same: the
// host's own record may differ from the set in any of them.
struct JudgedRecord {
  int64_t secure_pubkey_policy = 0;
  int64_t extern_sec_head_used = 0;
  std::optional<uint64_t> rom_version_int;
  std::optional<std::vector<uint64_t>> rom_version_int_append_list;
  static JudgedRecord Of(const args::Configuration& args);
  bool operator==(const JudgedRecord&) const = default;
};

class AgentSecState {
 public:
  // An image a check read: the digest of its bytes and where its header
  // places it (a logical address and the body size); the place the pass
  // keeps for it, made when the check passed from the set's label of its
  // descriptor: the flash (-1 for none) and the offset into it (-1 for a
  // place outside the flash's window).
  struct Image {
    support::Bytes digest;
    int64_t addr = 0;
    int64_t size = 0;
    std::shared_ptr<const support::JoinedBytes> data;  // the bytes themselves, to know them again at once
    int64_t stor = -1;
    int64_t offset = -1;
  };
  // By the identity (IdentityOf) of the set's descriptor the images were
  // prepared from: a version the host's edits make of it is the same image.
  using Checked = std::map<const image::ImageInfo*, Image>;
  static Image Of(const Snapshot& snap);

  // A check verified the images of `set` for the chip of `facts` on `port`,
  // judged with `record`.
  void Passed(const CommandSet& set, std::string port, JudgedRecord record, ChipSecFacts facts, Checked checked);
  // The pass no longer holds: a fuse burn, another chip, other files.
  void Drop();
  // Another agent: downloaded by the line, its boot ROM having reported
  // `rom_ver`, or found running (none); nothing of the last one holds but
  // a pass, which waits for the chip to be read again.
  // `sent`: the digest of the bytes the line sent (empty for one found
  // running); `through`: the device of the port the line sent them through.
  void NewAgent(std::optional<int64_t> rom_ver, support::Bytes sent = {},
                std::optional<platform::SerialPort::Device> through = std::nullopt);
  // Whether the running agent is the line's own download in the command
  // running now (whose chip a waiver of its ROM version is kept for), the
  // command talking to it through `port`, the port's device the download's;
  // each command's connection begins with `CommandBegins`. The line's own
  // fact: the agent-download flags the host may set have no say in it, and
  // a port opened anew on another board (the name moved) holds none of it.
  bool DownloadedByThisCommand(const platform::SerialPort* port) const;
  void CommandBegins() { downloaded_here_ = false; }
  // Whether a pass for `set` on `port` waits for the chip in front of a new
  // agent to be read; `ChipConfirmed` when it reads as the one judged.
  bool AwaitsChip(const CommandSet& set, const std::string& port) const;
  void ChipConfirmed() { awaits_chip_ = false; }
  // The version reported was for another chip: it and its waiver go.
  void ForgetRomVersion();
  std::optional<int64_t> RomVersion() const { return rom_ver_; }
  const support::Bytes& AgentSent() const { return agent_sent_; }
  // The chip a ROM version outside the secure list waived the check for.
  void KeepWaivedFor(ChipSecFacts facts) { waived_for_ = std::move(facts); }
  const std::optional<ChipSecFacts>& WaivedFor() const { return waived_for_; }

  // Whether a pass holds for `set` (the same installed parameters and image
  // lists, or a version the host's edits made of them; a load installs
  // others) on `port`, for a command whose record `args` reads as the one
  // judged, and was not left waiting for the chip; the chip is compared apart.
  bool PassedFor(const CommandSet& set, const std::string& port, const args::Configuration& args) const;
  // The same, whatever record a command brings: what the pass read keeps
  // its bytes and its place for every command (a record only waives a check).
  bool JudgedFor(const CommandSet& set, const std::string& port) const;
  const ChipSecFacts& Facts() const { return facts_; }
  const Checked& CheckedImages() const { return checked_; }
  // Whether `snap`, prepared from the image of identity `id` of the set a
  // check passed for, holds the bytes the check read (never for an image the
  // check did not read).
  bool AsChecked(const image::ImageInfo* id, const Snapshot& snap) const;

 private:
  // A pass for `set` on `port`, waiting for the chip or not.
  bool HoldsFor(const CommandSet& set, const std::string& port) const;

  bool passed_ = false;
  bool awaits_chip_ = false;
  std::weak_ptr<const args::Configuration> passed_config_;
  std::weak_ptr<const int> passed_installation_;
  std::string port_;
  JudgedRecord record_;
  ChipSecFacts facts_;
  // Keyed by the identities of the passed set's descriptors, which the
  // installation's versions keep.
  Checked checked_;
  std::optional<int64_t> rom_ver_;
  bool downloaded_here_ = false;
  std::optional<platform::SerialPort::Device> downloaded_through_;
  support::Bytes agent_sent_;
  std::optional<ChipSecFacts> waived_for_;
};

}  // namespace torvane
