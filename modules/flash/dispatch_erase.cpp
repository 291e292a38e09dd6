// do_main: erase and the secure-download switch (extstor_erase, flasherase,
// turn_blsecdld).
//
// The request's fields are taken as the host gave them and converted only
// inside the guarded call, so a field of the wrong type ends as
// LineExceptError with the line released, not as an error of do_main.
#include <optional>

#include "common/tessary.h"
#include "flash/dispatch_words.h"
#include "flash/line_one.h"

namespace torvane {

using support::HostArgs;
using support::Value;

Value DoExtStorErase(DoMainCall& call) {
  return RunExtStorWord<RangeFields>(call, {"do_main: cmd extstor_erase", "extstor_erase", "extstor_erase finish"},
                                     [](FlashLineOne& line, Args& args) { return line.ExtFlhErase(args); });
}

Value DoFlashErase(DoMainCall& call) {
  RangeFields range;
  LineWord w{};
  w.entry = "do_main: cmd flasherase";
  w.prefix = "flasherase";
  w.fields_before = [&](Args&, HostArgs& c) { range.take(c); };
  w.op = [&](FlashLineOne& line, Args& args) {
    range.apply(args);
    return line.FlashErase(args);
  };
  w.on_success = FinishText("flasherase finish");
  w.on_except = ExceptNoTrace("flasherase");
  return RunLineWord(call, w);
}

Value DoTurnBlSecDld(DoMainCall& call) {
  Value cfg_or_test, limit_incult, type, delay;
  LineWord w{};
  w.entry = "do_main: cmd turn_blsecdld";
  w.prefix = "turn_blsecdld";
  w.fields_before = [&](Args&, HostArgs& c) {
    cfg_or_test = c.get("turn_blsecdld_cfg_or_test");
    limit_incult = c.get("turn_blsecdld_limit_incult");
    type = c.get("test_bl_secdld_type");
    delay = c.get("test_bl_secdld_delay");
  };
  w.op = [&](FlashLineOne& line, Args& args) {
    args.turn_blsecdld_cfg_or_test = cfg_or_test.as_int();
    args.turn_blsecdld_limit_incult = limit_incult.as_int();
    args.test_bl_secdld_type = type.as_int();
    args.test_bl_secdld_delay = delay.as_int();
    return line.TurnBl1SecDld(args);
  };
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
