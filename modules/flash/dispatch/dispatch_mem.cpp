// do_main: memory and external-storage access (memread, memwrite,
// extstor_read).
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

constexpr RequestField kReadFields[] = {{"memaddr", true}, {"memlen", true}, {"memrbf", true}};
constexpr RequestField kStep64kFields[] = {{"flhstep64k", false}};
// Both wrdata and memwrf are taken; MemWrite chooses between them.
constexpr RequestField kWriteFields[] = {{"memaddr", true}, {"wrdata", true}, {"memwrf", true}};
constexpr RequestField kExtStorReadFields[] = {
    {"ext_stor_name", false}, {"memaddr", true}, {"memlen", true}, {"memrbf", true}};

}  // namespace

Value DoMemRead(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd memread";
  w.prefix = "memread";
  w.before = kReadFields;
  w.after_id = kStep64kFields;
  w.op = [](FlashLineOne& line, Args& args) { return line.MemRead(args); };
  w.on_success = FinishText("memread finish");
  w.on_except = ExceptNoTrace("memread");
  return RunLineWord(call, w);
}

Value DoMemWrite(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd memwrite";
  w.prefix = "memwrite";
  w.before = kWriteFields;
  w.op = [](FlashLineOne& line, Args& args) { return line.MemWrite(args); };
  w.on_success = FinishText("memwrite finish");
  w.on_except = ExceptNoTrace("memwrite");
  return RunLineWord(call, w);
}

// On an exception the trace comes first.
Value DoExtStorRead(DoMainCall& call) {
  LineWord w{};
  w.entry = "do_main: cmd extstor_read";
  w.prefix = "extstor_read";
  w.before = kExtStorReadFields;
  w.op = [](FlashLineOne& line, Args& args) { return line.ExtStorRead(args); };
  w.on_success = FinishText("extstor_read finish");
  w.on_except = ExceptTraceFirst("extstor_read");
  return RunLineWord(call, w);
}

}  // namespace torvane
