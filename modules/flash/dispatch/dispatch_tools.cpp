// do_main: the key and header tools (genkey, genkeycsrc, genimghd). No line,
// no lock beyond the parameter copy, nothing caught: every failure reaches
// the host.
#include <optional>

#include "flash/dispatch/dispatch_words.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "flash/dispatch/tools.h"
#include "support/console.h"

namespace torvane {

using support::HostArgs;
using support::Value;

namespace {

std::string Text(const HostArgs& c, const char* name) { return c.get(name).as_text(); }

}  // namespace

// Answers None, never a code.
WordAnswer DoGenKey(DoMainCall& call) {
  ModLog()->log("do_main: cmd genkey");
  std::shared_ptr<Args> args = GetCopyFromPLArgs();
  if (args->use_key_union == 1) {
    args->gkeyfile = Text(call.request, "privkeyfile");
  } else {
    args->gpubkeyfile = Text(call.request, "pubkeyfile");
    args->gprivkeyfile = Text(call.request, "privkeyfile");
  }
  genkey(*args);
  return std::nullopt;
}

// The failure text goes to standard output, not to the log.
WordAnswer DoGenKeyCSrc(DoMainCall& call) {
  ModLog()->log("do_main: cmd genkeycsrc");
  std::shared_ptr<Args> args = GetCopyFromPLArgs();
  quillet::TakenFields fields;
  fields.take(call.request, call.reads);
  fields.apply(*args);
  const int64_t ret = genkeycsrc(*args);
  if (ret != 0) support::print_out(FailedText("genkeycsrc", ret));
  return ret;
}

WordAnswer DoGenImgHd(DoMainCall& call) {
  ModLog()->log("do_main: cmd genimghd");
  std::shared_ptr<Args> args = GetCopyFromPLArgs();
  quillet::TakenFields fields;
  fields.take(call.request, call.reads);
  fields.apply(*args);
  const int64_t ret = genimghd(*args);
  if (ret != 0) ModLog()->logError(FailedText("genimghd", ret));
  return ret;
}

}  // namespace torvane
