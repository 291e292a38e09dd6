/*
 * Counts configuration loads per step of a package-to-image run and lets words that share one host
 * record build on each other's result before it reaches the host. Decisions makes the shared state
 * on first use; a word calls Join, works on its copy, calls Leave, then asks AnswerDue. Turn
 * numbers from one counter order the words, and Join and Leave count on the caller's lock.
 */
#include "args/ld_call_para.h"

#include "platform/ventry.h"
#include "support/pytext.h"

#include <type_traits>

namespace args {

namespace {

// The top module's channel: the record belongs to its hand-off.
std::shared_ptr<ventry::Channel> top_channel() { return ventry::LogMgr().ModLog("VerodUze"); }

// Counts a load of one step; a repeat is flagged and, unless accepted, refused.
int64_t count_step(int64_t& hitcnt, int64_t& hiterr, const char* err_text, bool accept_repeat) {
  ++hitcnt;
  if (hitcnt == 1) return 1;
  hiterr = 1;
  top_channel()->logError(err_text);
  return accept_repeat ? 1 : 0;
}

// The words' turns in the lock that serialises them, over every record.
std::atomic<uint64_t> next_turn{0};

// The decided members: every listed one but the link.
bool same_listed(const LdCallParaClass& a, const LdCallParaClass& b) {
  bool same = true;
  auto same_member = [&](const auto& m) {
    if constexpr (!std::remove_cvref_t<decltype(m)>::template has<support::host_side_t>)
      same = same && a.*m.ptr == b.*m.ptr;
  };
  std::apply([&](const auto&... m) { (same_member(m), ...); }, support::MembersOf<LdCallParaClass>().list);
  return same;
}

}  // namespace

const std::shared_ptr<LdCallDecisions>& LdCallParaClass::Decisions() {
  if (!link.to) link.to = std::make_shared<LdCallDecisions>();
  return link.to;
}

void LdCallParaClass::Join() {
  if (!link.to) return;
  link.turn = ++next_turn;
  // Snapshot of what the host handed over, taken before the record may be replaced below. Copying
  // a record leaves the copy's link empty, so the shared state that later keeps this snapshot
  // holds no reference to itself.
  link.taken = std::make_shared<const LdCallParaClass>(*this);
  LdCallDecisions& d = *link.to;
  if (!d.last || !same_listed(*d.taken, *this)) return;
  // Assigning a record empties the target's link, so this word's link is set aside and put back.
  LdCallLink own = std::move(link);
  *this = *d.left;
  link = std::move(own);
  // If turn 2 starts from what turn 1 left, superseded becomes 1: AnswerDue fails for turn 1 (1 <
  // 1) and holds for turn 2 (1 < 2).
  d.superseded.store(d.last);
}

void LdCallParaClass::Leave() {
  if (!link.to || !link.turn) return;
  LdCallDecisions& d = *link.to;
  d.taken = link.taken;
  d.left = std::make_shared<const LdCallParaClass>(*this);
  d.last = link.turn;
}

bool LdCallParaClass::AnswerDue() const {
  return !link.to || !link.turn || link.to->superseded.load() < link.turn;
}

int64_t LdCallParaClass::TestAndSetP2ILdStat() {
  // These loads pass uncounted, whatever the step.
  if (cur_assigned_para == internal_empty_ass_para) return 1;
  top_channel()->log(" TestAndSetP2ILdStat Entry");
  switch (p2iload_cur_step) {
    case p2iload_prepare_step:
      return count_step(p2iload_prepstep_hitcnt, p2iload_prepstep_hiterr, " TestAndSetP2ILdStat prepare_step err", true);
    case p2iload_prsel_gen_step:
      return count_step(p2iload_prselgen_hitcnt, p2iload_prselgen_hiterr, " TestAndSetP2ILdStat prsel_gen_step err",
                        false);
    case p2iload_pkgregen_step:
      return count_step(p2iload_pkgregen_hitcnt, p2iload_pkgregen_hiterr, " TestAndSetP2ILdStat pkgregen_step err",
                        false);
    default:
      top_channel()->logError(support::py::fmt(" TestAndSetP2ILdStat p2iload_cur_step %d err", p2iload_cur_step));
      return 0;
  }
}

}  // namespace args
