// do_main: the package words. Each runs its package operation of the
// product line under the module lock; texts go to the module channel.
#include <mutex>

#include "common/tessary.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/dispatch/word_lock.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "flash/lines/line_log.h"
#include "flash/productline/product_line.h"
#include "product/corrand.h"
#include "support/errors.h"

namespace torvane {

namespace {

using PackageOp = int64_t (ProductLine::*)(Args&);

struct PackageWord {
  const char* entry;
  const char* prefix;  // "<prefix> failed/except, ret=0x%08x"
  PackageOp op;
  bool trace;          // the exception's trace on standard error
};

// The operation under tGlobalLock, on its own copies of the host's records
// (taken and answered inside that hold), every outcome made one code: the
// request's fields converted first, so that a field of a wrong type fails
// in the guarded call too.
int64_t run_package_op(const PackageWord& w, Args& args, const quillet::TakenFields& fields) {
  auto ch = ModLog();
  int64_t ret = 0;
  try {
    fields.apply(args);
    ret = OnWordLock(tGlobalLock(), args, [&] { return (ProductLine::Instance().get()->*w.op)(args); });
    if (ret != 0) ch->logError(FailedText(w.prefix, ret));
  } catch (const std::exception& e) {
    ret = tessary::UnknownImageError;
    ch->logError(ExceptText(w.prefix, ret));
    if (w.trace) PrintExcept(e);
  }
  return ret;
}

// The entry text, the private copy and the request's fields taken; null,
// with the refusal logged, in a process that has loaded no parameters.
std::shared_ptr<Args> package_args(DoMainCall& call, const char* entry, const char* prefix,
                                   quillet::TakenFields& fields) {
  ModLog()->log(entry);
  const CommandSet set = TakeSetForCommand();
  if (!set.config) {
    ModLog()->logError(NotLoadedText(prefix));
    return nullptr;
  }
  std::shared_ptr<Args> args = CopyOfSetArgs(set);
  fields.take(call.request, CmdArgsFields());
  return args;
}

// The run's closing step for its sync mode: the dump-record step when the
// package regenerates the configuration or a draw rolls it back, the
// post-extraction step of a plain draw (a roll-back's only extracts there).
bool closing_step(const Request& args) {
  if (!args.tRgMdSynCtl) throw support::AttributeError("'NoneType' object has no attribute 'ChkCurStepDumpRec'");
  const corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  const bool draw = ctl.GetCargSyncMode() == tessary::SynIniCfgBinsDrawFromPkg;
  const bool roll_back = draw && ctl.GetDrMdRollCondHit() == 1;
  if (ctl.ChkCurStepDumpRec()) return roll_back || ctl.GetCargSyncMode() == tessary::SynPkgBinsRegenIniCfgFile;
  return ctl.ChkCurStepPostExt() && draw && !roll_back;
}

}  // namespace

WordAnswer DoPkg2Img(DoMainCall& call) {
  static const PackageWord word{"do_main: cmd pkg2img", "pkg2img", &ProductLine::Pkg2Img, true};
  quillet::TakenFields fields;
  std::shared_ptr<Args> args = package_args(call, word.entry, word.prefix, fields);
  if (!args) return tessary::ParameterError;
  const int64_t ret = run_package_op(word, *args, fields);
  if (ret == 0 && closing_step(*args)) ModLog()->log("pkg2img success");
  return ret;
}

WordAnswer DoChkPkgImg(DoMainCall& call) {
  static const PackageWord word{"do_main: cmd chkpkg", "chkpkg", &ProductLine::ChkPkgImg, false};
  quillet::TakenFields fields;
  std::shared_ptr<Args> args = package_args(call, word.entry, word.prefix, fields);
  if (!args) return tessary::ParameterError;
  const int64_t ret = run_package_op(word, *args, fields);
  if (ret == 0) ModLog()->log("chkpkg success");
  return ret;
}

}  // namespace torvane
