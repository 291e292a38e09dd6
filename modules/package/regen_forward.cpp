// The package flows' access to the run's step machine: the dump-need
// counter, the configuration-generation phases and their readiness tests.
#include "package/vantrel.h"
#include "product/corrand.h"
#include "support/errors.h"

namespace vantrel {
namespace {

// Hands out a mutable reference from a const Request, so the methods below change the run's shared
// step machine although their argument is const.
corrand::PkgRgMdSynCtl& ctl(const Request& args) {
  return args.SynCtl();
}

}  // namespace

// One flag equal to exactly 1 is enough; another nonzero value counts as not loaded. pkginfo is
// dereferenced at once, so it must be set before this is called.
bool CVantrel::PkgModelAnyLoaded() const {
  return pkginfo->GetPrimLoaded() == 1 || pkginfo->GetPToolVerLoaded() == 1 || pkginfo->GetCargLoaded() == 1 ||
         pkginfo->GetExtSyncRecLoaded() == 1;
}

void CVantrel::PkgResetDumpExtNeed(const Request& args) { ctl(args).ResetDumpNeedStepsCnt(); }
void CVantrel::PkgIncDumpExtNeed(const Request& args) { ctl(args).IncDumpNeedStepsCnt(); }
int64_t CVantrel::PkgGetDumpExtNeed(const Request& args) { return ctl(args).GetDumpNeedStepsCnt(); }

// The result is a fixed 0, as in the three methods after it, and says nothing about what the step
// machine did.
int64_t CVantrel::PkgSetPrGenCfgPhase(const Request& args) {
  ctl(args).SetPrSelGenCfgPhase();
  return 0;
}

int64_t CVantrel::PkgSetPostGenCfgPhase(const Request& args) {
  ctl(args).SetPostGenCfgPhase();
  return 0;
}

int64_t CVantrel::PkgSetPrGenCfgMasked(const Request& args) {
  ctl(args).SetPrSelGenCfgMasked();
  return 0;
}

int64_t CVantrel::PkgClrPrGenCfgMask(const Request& args) {
  ctl(args).ClrPrSelGenCfgMask();
  return 0;
}

// Folds a nonzero answer into 1, so a 2 or a -1 from the step machine both reach the caller as 1.
int64_t CVantrel::PkgChkRdyForPrSelGen(const Request& args) { return ctl(args).ChkRdyForPrSelGenCfg() != 0 ? 1 : 0; }
int64_t CVantrel::PkgChkRdyForPostGen(const Request& args) { return ctl(args).ChkRdyForPostGenCfg() != 0 ? 1 : 0; }

}  // namespace vantrel
