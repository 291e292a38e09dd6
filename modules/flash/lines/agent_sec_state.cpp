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

void AgentSecState::Downloaded(int64_t rom_ver) {
  rom_ver_ = rom_ver;
  secure_feedback_ = false;
  passed_ = false;
}

void AgentSecState::Resynced() {
  rom_ver_.reset();
  passed_ = false;
}

void AgentSecState::Passed(const CommandSet& set) {
  passed_ = true;
  passed_args_ = set.args;
  passed_lists_ = set.lists;
}

bool AgentSecState::PassedFor(const CommandSet& set) const {
  return passed_ && same_owner(passed_args_, set.args) && same_owner(passed_lists_, set.lists);
}

}  // namespace torvane
