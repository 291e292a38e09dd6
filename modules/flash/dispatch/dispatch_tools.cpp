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

// Answers None, never a code.
WordAnswer DoGenKey(DoMainCall& call) {
  ModLog()->log("do_main: cmd genkey");
  std::shared_ptr<Args> args = GetCopyFromPLArgs();
  if (args->use_key_union == 1) {
    args->gkeyfile = call.request.text("privkeyfile");
  } else {
    args->gpubkeyfile = call.request.text("pubkeyfile");
    args->gprivkeyfile = call.request.text("privkeyfile");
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
