/*
 * Remembers a passed image check and facts about the running agent, and answers whether they still
 * apply to a later command. Passed stores what was judged, NewAgent makes an existing pass wait
 * for the chip, and Drop clears it. HoldsFor is the shared test of set and port; JudgedFor adds
 * that no chip reading is pending, PassedFor adds an equal record, and AwaitsChip picks out the
 * pending case.
 */
#include "flash/lines/agent_sec_state.h"

namespace torvane {

namespace {

// The same object by ownership: a weak reference keeps its control block,
// so a later object at the same address never compares equal.
template <class T>
bool same_owner(const std::weak_ptr<T>& a, const std::shared_ptr<T>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

JudgedRecord JudgedRecord::Of(const args::Configuration& args) {
  JudgedRecord r{args.secure_pubkey_policy, args.extern_sec_head_used, args.rom_version_int, std::nullopt};
  // Without transfer parameters the list stays nullopt, which does not compare equal to an empty
  // list.
  if (args.tTransPara) r.rom_version_int_append_list = args.AssoPara().GetRomVerIntApendList();
  return r;
}

AgentSecState::Image AgentSecState::Of(const Snapshot& snap) {
  Image img;
  img.digest = snap.Digest();
  img.data = snap.Image().data();
  // An image without a header keeps address and size at 0.
  if (const auto hd = snap.Image().imghd()) {
    img.addr = hd->imgbody.burnaddr;
    img.size = hd->imgbody.imagesize;
  }
  return img;
}

void AgentSecState::Passed(const CommandSet& set, std::string port, JudgedRecord record, ChipSecFacts facts,
                           Checked checked) {
  passed_ = true;
  awaits_chip_ = false;
  passed_config_ = set.config;
  passed_installation_ = set.lists->installation;
  port_ = std::move(port);
  record_ = std::move(record);
  facts_ = std::move(facts);
  checked_ = std::move(checked);
}

// Clears just the pass; the ROM version, its waiver and the download facts describe the agent and
// stay.
void AgentSecState::Drop() {
  passed_ = false;
  awaits_chip_ = false;
  passed_config_.reset();
  passed_installation_.reset();
  port_.clear();
  record_ = {};
  facts_ = {};
  checked_.clear();
}

void AgentSecState::NewAgent(std::optional<int64_t> rom_ver, support::Bytes sent,
                             std::optional<platform::SerialPort::Device> through) {
  // Without a pass there is nothing to wait for, so the flag simply follows passed_.
  awaits_chip_ = passed_;
  rom_ver_ = rom_ver;
  downloaded_here_ = rom_ver.has_value();
  downloaded_through_ = through;
  agent_sent_ = std::move(sent);
  waived_for_.reset();
}

bool AgentSecState::DownloadedByThisCommand(const platform::SerialPort* port) const {
  // The stored device must be known, so two unknown devices never count as a match.
  return downloaded_here_ && port && downloaded_through_ && port->reached_device() == downloaded_through_;
}

void AgentSecState::ForgetRomVersion() {
  rom_ver_.reset();
  waived_for_.reset();
}

bool AgentSecState::AsChecked(const image::ImageInfo* id, const Snapshot& snap) const {
  const auto it = checked_.find(id);
  if (it == checked_.end()) return false;
  // Sharing the same byte object settles it without comparing digests; a null pointer proves
  // nothing and falls through to the digest.
  if (it->second.data && it->second.data == snap.Image().data()) return true;
  return it->second.digest == snap.Digest();
}

bool AgentSecState::HoldsFor(const CommandSet& set, const std::string& port) const {
  // Two empty pointers compare as the same owner, so a set without an installation token has to be
  // refused explicitly.
  return passed_ && port == port_ && same_owner(passed_config_, set.config) && set.lists->installation &&
         same_owner(passed_installation_, set.lists->installation);
}

bool AgentSecState::JudgedFor(const CommandSet& set, const std::string& port) const {
  return !awaits_chip_ && HoldsFor(set, port);
}

bool AgentSecState::PassedFor(const CommandSet& set, const std::string& port, const args::Configuration& args) const {
  return JudgedFor(set, port) && record_ == JudgedRecord::Of(args);
}

bool AgentSecState::AwaitsChip(const CommandSet& set, const std::string& port) const {
  return awaits_chip_ && HoldsFor(set, port);
}

}  // namespace torvane
