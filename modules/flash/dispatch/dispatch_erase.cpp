// do_main: erase and the secure-download switch (extstor_erase, flasherase,
// turn_blsecdld).
//
// The request's fields are taken as the host gave them and converted only
// inside the guarded call, so a field of the wrong type ends as
// LineExceptError with the line released, not as an error of do_main.
#include <optional>

#include "common/tessary.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/productline/line_one.h"

namespace torvane {

using support::Value;

namespace {

constexpr RequestField kExtStorEraseFields[] = {{"ext_stor_name", false}, {"memaddr", true}, {"memlen", true}};
constexpr RequestField kRangeFields[] = {{"memaddr", true}, {"memlen", true}};
constexpr RequestField kTurnFields[] = {{"turn_blsecdld_cfg_or_test", true},
                                        {"turn_blsecdld_limit_incult", true},
                                        {"test_bl_secdld_type", true},
                                        {"test_bl_secdld_delay", true}};

}  // namespace

// On an exception the trace comes first.
Value DoExtStorErase(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd extstor_erase";
  w.prefix = "extstor_erase";
  w.before = kExtStorEraseFields;
  w.op = [](FlashLineOne& line, Args& args) { return line.ExtFlhErase(args); };
  w.on_success = FinishText("extstor_erase finish");
  w.on_except = ExceptTraceFirst("extstor_erase");
  return RunLineWord(call, w);
}

Value DoFlashErase(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd flasherase";
  w.prefix = "flasherase";
  w.before = kRangeFields;
  w.op = [](FlashLineOne& line, Args& args) { return line.FlashErase(args); };
  w.on_success = FinishText("flasherase finish");
  w.on_except = ExceptNoTrace("flasherase");
  return RunLineWord(call, w);
}

Value DoTurnBlSecDld(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd turn_blsecdld";
  w.prefix = "turn_blsecdld";
  w.before = kTurnFields;
  w.op = [](FlashLineOne& line, Args& args) { return line.TurnBl1SecDld(args); };
  w.on_success = FinishText("turn_blsecdld finish");
  // The code and its text first, then the trace.
  w.on_except = [](DoMainCall& c, const std::exception& e) {
    c.tTopThreadMsg.logError(ExceptText("turn_blsecdld", tessary::LineExceptError));
    PrintExcept(e);
    return tessary::LineExceptError;
  };
  return RunLineWord(call, w);
}

}  // namespace torvane
