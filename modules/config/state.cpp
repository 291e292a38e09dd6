#include "config/state.h"

#include <mutex>

namespace quillet {

namespace {

std::mutex published_mu;
std::shared_ptr<const StateRecords> published;  // under published_mu

}  // namespace

QuilletState& state() {
  static QuilletState s;
  return s;
}

void PublishState() {
  auto copy = std::make_shared<const StateRecords>(static_cast<const StateRecords&>(state()));
  std::lock_guard lock(published_mu);
  published = std::move(copy);
}

StateRecords& HostStateRecords() {
  // Never freed: the host may hold its records until the process ends.
  static StateRecords* host = new StateRecords();
  static std::shared_ptr<const StateRecords> seen;
  std::shared_ptr<const StateRecords> now;
  {
    std::lock_guard lock(published_mu);
    now = published;
  }
  if (now && now != seen) {
    *host = *now;
    seen = std::move(now);
  }
  return *host;
}

}  // namespace quillet
