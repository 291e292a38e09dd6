#include "flash/lines/agent_sec_state.h"

#include "support/digest.h"

namespace torvane {

namespace {

// The same object by ownership: a weak reference keeps its control block,
// so a later object at the same address never compares equal.
template <class T>
bool same_owner(const std::weak_ptr<T>& a, const std::shared_ptr<T>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

namespace {

AgentSecState::Image place_of(const image::ImageInfo& copy, support::Bytes digest) {
  AgentSecState::Image img;
  img.digest = std::move(digest);
  if (const auto hd = copy.imghd()) {
    img.addr = hd->imgbody.burnaddr;
    img.size = hd->imgbody.imagesize;
  }
  return img;
}

}  // namespace

AgentSecState::Image AgentSecState::Of(const image::ImageInfo& copy) {
  const auto data = copy.data();
  return place_of(copy, data ? support::sha256(*data) : support::Bytes{});
}

AgentSecState::Image AgentSecState::Of(const Snapshot& snap) { return place_of(snap.Image(), snap.Digest()); }

void AgentSecState::Passed(const CommandSet& set, std::string port, ChipSecFacts facts, Checked checked) {
  passed_ = true;
  passed_args_ = set.args;
  passed_lists_ = set.lists;
  port_ = std::move(port);
  facts_ = std::move(facts);
  checked_ = std::move(checked);
}

void AgentSecState::Drop() {
  passed_ = false;
  passed_args_.reset();
  passed_lists_.reset();
  port_.clear();
  facts_ = {};
  checked_.clear();
}

void AgentSecState::NewAgent(std::optional<int64_t> rom_ver) {
  Drop();
  rom_ver_ = rom_ver;
  waived_for_.reset();
}

bool AgentSecState::AsChecked(const image::ImageInfo* info, const image::ImageInfo& copy) const {
  const auto it = checked_.find(info);
  return it == checked_.end() || it->second.digest == Of(copy).digest;
}

bool AgentSecState::AsChecked(const image::ImageInfo* info, const Snapshot& snap) const {
  const auto it = checked_.find(info);
  return it == checked_.end() || it->second.digest == snap.Digest();
}

bool AgentSecState::PassedFor(const CommandSet& set, const std::string& port) const {
  return passed_ && port == port_ && same_owner(passed_args_, set.args) && same_owner(passed_lists_, set.lists);
}

}  // namespace torvane
