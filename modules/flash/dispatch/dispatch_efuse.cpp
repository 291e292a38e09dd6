// do_main: the fuse image dump (efusedump) and the eFuse
// configuration generator's two tool words (efusegen, cfgtoxml).
#include "common/tessary.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "flash/productline/line_one.h"
#include "flash/productline/product_line.h"
#include "flash/dispatch/tools.h"

namespace torvane {

// Decodes a file only: the line is fetched (made on first use) as the owner
// of the decoder, never checked against the configured lines nor claimed. A
// line id that is no 64-bit integer names no line the table can hold: the
// decoder is then that of a line object made for this request alone.
WordAnswer DoEfuseDump(DoMainCall& call) {
  ModLog()->log("do_main: cmd efusedump");
  const CommandSet set = TakeSetForCommand();
  std::shared_ptr<Args> args = CopyOfSetArgs(set);
  quillet::TakenFields fields;
  fields.take(call.request, kEfuseBinFields);
  if (std::optional<int64_t> r = ApplyFields(call, "efusedump", fields, *args)) return *r;
  const std::optional<int64_t> id = call.request.lineid().line_id();
  std::shared_ptr<FlashOperation> line;
  if (id)
    line = ProductLine::Instance()->GetLineById(*id);
  else
    line = std::make_shared<FlashOperation>("Thread" + call.request.lineid_text());
  if (!line) {
    call.tTopThreadMsg.logError(FailedText("efusedump", tessary::LineNotExistError));
    return tessary::LineNotExistError;
  }
  CommandSetScope scope(*line, set, LineRuntime::ForLine(id));
  const int64_t ret = line->Run(&AgentCommands::EfuseDump, *args);
  if (ret != 0) ModLog()->logError(FailedText("efusedump", ret));
  return ret;
}

// Works on a fresh record holding only the three file names: no loaded
// parameters needed, no lock taken.
WordAnswer DoEfuseGen(DoMainCall& call) {
  ModLog()->log("do_main: cmd efusegen");
  const Args args = quillet::ArgsFromFields(call.request, call.reads);
  const int64_t ret = efusegen(args);
  if (ret != 0) ModLog()->logError(FailedText("efusegen", ret));
  return ret;
}

// The conversion's answer is not used: 0 unless it raises.
WordAnswer DoCfgToXml(DoMainCall& call) {
  call.tTopThreadMsg.log("do_main: cmd cfgtoxml");
  std::shared_ptr<Args> args = GetCopyFromPLArgs();
  args->LineId = call.request.lineid().line_id();
  quillet::TakenFields fields;
  fields.take(call.request, CmdArgsFields());
  fields.take(call.request, call.reads);
  fields.apply(*args);
  (void)cfgtoxml(*args);
  return int64_t{0};
}

}  // namespace torvane
