// do_main: memory and external-storage access (memread, memwrite,
// extstor_read).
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

namespace {

// The operation compares the switch with 1 only; a value of another type is
// present but not 1.
int64_t Step64kSwitch(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_float()) return v.as_float() == 1.0 ? 1 : 0;
  return 0;
}

// The range and output file both read words take.
struct ReadFields : RangeFields {
  Value memrbf;
  void take(const HostArgs& c) {
    RangeFields::take(c);
    memrbf = c.get("memrbf");
  }
  void apply(Args& args) const {
    RangeFields::apply(args);
    args.memrbf = memrbf.as_text();
  }
};

}  // namespace

Value DoMemRead(DoMainCall& call) {
  ReadFields range;
  std::optional<Value> flhstep64k;
  LineWord w{};
  w.entry = "do_main: cmd memread";
  w.prefix = "memread";
  w.fields_before = [&](Args&, HostArgs& c) { range.take(c); };
  w.fields_after = [&](Args&, HostArgs& c) {
    if (c.has("flhstep64k")) flhstep64k = c.get("flhstep64k");
  };
  w.op = [&](FlashLineOne& line, Args& args) {
    range.apply(args);
    if (flhstep64k) args.flhstep64k = Step64kSwitch(*flhstep64k);
    return line.MemRead(args);
  };
  w.on_success = FinishText("memread finish");
  w.on_except = ExceptNoTrace("memread");
  return RunLineWord(call, w);
}

// Both wrdata and memwrf are taken; MemWrite chooses between them.
Value DoMemWrite(DoMainCall& call) {
  Value memaddr, wrdata, memwrf;
  LineWord w{};
  w.entry = "do_main: cmd memwrite";
  w.prefix = "memwrite";
  w.fields_before = [&](Args&, HostArgs& c) {
    memaddr = c.get("memaddr");
    wrdata = c.get("wrdata");
    memwrf = c.get("memwrf");
  };
  w.op = [&](FlashLineOne& line, Args& args) {
    args.memaddr = memaddr.as_int();
    args.wrdata = support::opt_bytes(wrdata);
    args.memwrf = support::opt_text(memwrf);
    return line.MemWrite(args);
  };
  w.on_success = FinishText("memwrite finish");
  w.on_except = ExceptNoTrace("memwrite");
  return RunLineWord(call, w);
}

Value DoExtStorRead(DoMainCall& call) {
  return RunExtStorWord<ReadFields>(call, {"do_main: cmd extstor_read", "extstor_read", "extstor_read finish"},
                                    [](FlashLineOne& line, Args& args) { return line.ExtStorRead(args); });
}

}  // namespace torvane
