#include "config/state.h"

#include <mutex>
#include <new>

#include "support/console.h"
#include "support/process_lock.h"

namespace quillet {

namespace {

// Made when the library loads, before a thread can be inside their making
// while another forks (a child would wait on it for good); never freed, as
// the host may read the records until the end.
support::Published<StateRecords>* const g_committed = new support::Published<StateRecords>();
support::Published<support::Bytes>* const g_remembered = new support::Published<support::Bytes>();
// The records before the first commit: one object, so a reader sees the same ones until a commit.
const std::shared_ptr<const StateRecords>* const g_initial =
    new std::shared_ptr<const StateRecords>(std::make_shared<const StateRecords>());

// The committed records; the initial ones before the first commit.
std::shared_ptr<const StateRecords> committed() {
  auto now = g_committed->get();
  return now ? now : *g_initial;
}
// Orders the commits: a host edit's copy, change and commit are one step.
// A lock of the system: what the edit logs is written after its release,
// never with the lock held.
support::DeferringMutex g_edit_mutex(support::LockRank::kConfigEdit);

// The child's facts are made new; the CJK marker state is the parent's.
void renew_in_child() {
  QuilletState& s = state();
  const int chinese = s.chinese_legal_stat.load();
  new (&s) QuilletState();  // the parent's is left as it was
  s.chinese_legal_stat = chinese;
}

}  // namespace

QuilletState& state() {
  static QuilletState s;
  static const bool renewed = (support::on_fork_child(&renew_in_child), true);
  (void)renewed;
  return s;
}

namespace {
// The facts too are made when the library loads, for the same reason.
const bool g_state_made = (state(), true);
}  // namespace

std::shared_ptr<const StateRecords> CommittedRecords() { return committed(); }

void CommitRecords(std::shared_ptr<const StateRecords> records) {
  std::lock_guard lock(g_edit_mutex);
  g_committed->set(std::move(records));
}

RecordsEdit::RecordsEdit() {
  g_edit_mutex.lock();
  records_ = std::make_shared<StateRecords>(*committed());
}

RecordsEdit::~RecordsEdit() {
  g_committed->set(std::move(records_));
  g_edit_mutex.unlock();
}

std::optional<support::Bytes> RememberedDigest() {
  auto d = g_remembered->get();
  return d ? std::optional<support::Bytes>(*d) : std::nullopt;
}

void RememberDigest(const support::Bytes& digest) { g_remembered->set(std::make_shared<const support::Bytes>(digest)); }

}  // namespace quillet
