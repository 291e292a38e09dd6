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

void AgentSecState::Downloaded(int64_t rom_ver) {
  rom_ver_ = rom_ver;
  secure_feedback_ = false;
  passed_ = false;
  checked_.clear();
}

void AgentSecState::Resynced() {
  rom_ver_.reset();
  passed_ = false;
  checked_.clear();
}

support::Bytes AgentSecState::DigestOf(const image::ImageInfo& copy) {
  const auto data = copy.data();
  return data ? support::sha256(*data) : support::Bytes();
}

void AgentSecState::Passed(const CommandSet& set, Checked checked) {
  passed_ = true;
  passed_args_ = set.args;
  passed_lists_ = set.lists;
  checked_ = std::move(checked);
}

bool AgentSecState::AsChecked(const image::ImageInfo* info, const image::ImageInfo& copy) const {
  const auto it = checked_.find(info);
  return it == checked_.end() || it->second == DigestOf(copy);
}

bool AgentSecState::PassedFor(const CommandSet& set) const {
  return passed_ && same_owner(passed_args_, set.args) && same_owner(passed_lists_, set.lists);
}

}  // namespace torvane
