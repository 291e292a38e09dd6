// do_main: the eFuse words (efuseread, efuseburn, efusedump) and the eFuse
// configuration generator's two tool words (efusegen, cfgtoxml).
#include "common/tessary.h"
#include "flash/dispatch_words.h"
#include "flash/handoff.h"
#include "flash/handoff_helpers.h"
#include "flash/line_one.h"
#include "flash/product_line.h"
#include "flash/tools.h"

namespace torvane {

using support::HostArgs;
using support::Value;

namespace {

// A fuse line word: the file field is taken as given and converted inside
// the guarded call; every exception becomes LineExceptError, no trace.
Value FuseLineWord(DoMainCall& call, const char* entry, const char* prefix, const char* field,
                   std::string Args::*member, int64_t (FlashOperation::*op)(Args&)) {
  Value file;
  LineWord w{};
  w.entry = entry;
  w.prefix = prefix;
  w.fields_before = [&](Args&, HostArgs& c) { file = c.get(field); };
  w.op = [&](FlashLineOne& line, Args& args) {
    args.*member = file.as_text();
    return (line.*op)(args);
  };
  w.on_except = ExceptNoTrace(prefix);
  return RunLineWord(call, w);
}

}  // namespace

Value DoEfuseRead(DoMainCall& call) {
  return FuseLineWord(call, "do_main: cmd efuseread", "efuseread", "efuserbf", &Args::efuserbf,
                      &FlashOperation::EfuseRead);
}

Value DoEfuseBurn(DoMainCall& call) {
  return FuseLineWord(call, "do_main: cmd efuseburn", "efuseburn", "efusebin", &Args::efusebin,
                      &FlashOperation::EfuseBurn);
}

// Decodes a file only: the line is fetched (made on first use) as the owner
// of the decoder, never checked against the configured lines nor claimed.
Value DoEfuseDump(DoMainCall& call) {
  ModLog()->log("do_main: cmd efusedump");
  std::shared_ptr<Args> args = GetCopyFromPLArgs();
  args->efusebin = call.cmdargs.get("efusebin").as_text();
  const int64_t lineid = call.cmdargs.get("lineid").as_int();
  args->LineId = lineid;
  LinePtr line = ProductLine::Instance()->GetLineById(lineid);
  if (!line) {
    call.tTopThreadMsg.logError(FailedText("efusedump", tessary::LineNotExistError));
    return Value(tessary::LineNotExistError);
  }
  const int64_t ret = line->EfuseDump(*args);
  if (ret != 0) ModLog()->logError(FailedText("efusedump", ret));
  return Value(ret);
}

// Works on a fresh record holding only the three file names: no loaded
// parameters needed, no lock taken.
Value DoEfuseGen(DoMainCall& call) {
  ModLog()->log("do_main: cmd efusegen");
  Args args;
  args.xsdfile = call.cmdargs.get("xsdfile").as_text();
  args.xmlfile = call.cmdargs.get("xmlfile").as_text();
  args.outfile = call.cmdargs.get("outfile").as_text();
  const int64_t ret = efusegen(args);
  if (ret != 0) ModLog()->logError(FailedText("efusegen", ret));
  return Value(ret);
}

// The conversion's answer is not used: 0 unless it raises.
Value DoCfgToXml(DoMainCall& call) {
  call.tTopThreadMsg.log("do_main: cmd cfgtoxml");
  std::shared_ptr<Args> args = GetCopyFromPLArgs();
  args->LineId = call.cmdargs.get("lineid").as_int();
  GetCopyFromCmdArgs(*args, call.cmdargs);
  args->xsdfile = call.cmdargs.get("xsdfile").as_text();
  args->xmlfile = call.cmdargs.get("xmlfile").as_text();
  (void)cfgtoxml(*args);
  return Value(int64_t{0});
}

}  // namespace torvane
