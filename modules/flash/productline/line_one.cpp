/*
 * Builds a line on top of FlashOperation and flips its claim state, logging the calling thread's
 * number each time. Size requests go to DldSnap with the operation's own Set() and channel.
 */
#include "flash/productline/line_one.h"

#include "common/tessary.h"
#include "flash/handoff/param_handoff.h"
#include "flash/productline/product_line.h"
#include "support/call_facts.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

// The line's channel name, registered before the collaborators copy it.
std::string line_mod_name(int64_t LineId) {
  std::string name = "Thread" + std::to_string(LineId);
  ventry::LogMgr().AddMod(name);
  return name;
}

int64_t thread_ident() { return static_cast<int64_t>(support::call_thread()); }

}  // namespace

// The base is built before the members, so the snapshot is made in its arguments and tDldSnap
// binds afterwards to what Snap() returns. Only a reference to pl is kept: it must outlive the
// line.
FlashLineOne::FlashLineOne(ProductLine& pl, int64_t id)
    : FlashOperation(line_mod_name(id), LineTies{pl.ImageLockOf(), true, std::make_shared<DldSnap>()}),
      tProductLine(pl),
      LineId(id),
      tDldSnap(*Snap()) {}

void FlashLineOne::SetStatStart() {
  ch()->log(fmt("ProcessStart[%d]", thread_ident()));
  // Stored after the log call: if that throws, an idle line stays idle.
  Stat = StatTypeStart;
}

void FlashLineOne::SetStatEnd() {
  ch()->log(fmt("ProcessEnd[%d]", thread_ident()));
  Stat = StatTypeEnd;
}

std::optional<int64_t> FlashLineOne::UpdateDldSnap(const args::Configuration& args, const std::string& cmd) {
  return tDldSnap.Update(Set(), args, cmd, ch());
}

int64_t FlashLineOne::GetDldInfo(const args::Configuration& args, args::DldInfoClass& tdldinfo) {
  return DldSnap::Info(Set(), args, tdldinfo, ch());
}

}  // namespace torvane
