// do_main: the burn words, burn, burnone and burnag.
#include "common/tessary.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/handoff/module_helpers.h"
#include "flash/productline/line_one.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::Value;
using support::py::fmt;

namespace {

// Each word here only describes itself in a LineWord, naming its entry text, its operation and any
// extra fields or hooks, and RunLineWord carries it out and gives the return code. The three share
// one prefix, so a burnone or burnag that fails is also logged as "burn failed".
constexpr char kPrefix[] = "burn";
constexpr RequestField kBurnOneFields[] = {{"imgtype", true}};

}  // namespace

int64_t BurnAgClauses(DoMainCall& call, const std::exception& e) { return ClauseValueFatal(call, kPrefix, e); }

// The release text is logged whatever code the burn gave, but not when the word is refused before
// the line is claimed.
Value DoBurn(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd burn";
  w.prefix = kPrefix;
  w.op = [](FlashLineOne& line, Args& args) { return line.Burn(args); };
  // The type report: a line operation here always answers an integer.
  w.after_release = [](DoMainCall& c, int64_t) { c.tTopThreadMsg.log("tProductLine.UnLockLine finish"); };
  return RunLineWord(call, w);
}

Value DoBurnOne(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd burnone";
  w.prefix = kPrefix;
  w.before = kBurnOneFields;
  w.op = [](FlashLineOne& line, Args& args) { return line.BurnOne(args); };
  return RunLineWord(call, w);
}

Value DoBurnAg(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd burnag";
  w.prefix = kPrefix;
  w.op = [](FlashLineOne& line, Args& args) { return line.BurnAg(args); };
  w.on_except = BurnAgClauses;
  return RunLineWord(call, w);
}

}  // namespace torvane
