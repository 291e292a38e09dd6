// One step of a package run in regeneration mode: post-extraction (the
// packer when the package must be extracted again), regeneration of the
// configuration items, target synchronisation and the record dump.
#include "common/tessary.h"
#include "package/packer_run.h"
#include "package/vlog.h"
#include "product/corrand.h"

namespace vantrel {
namespace {

// Runs one step of the regeneration flow per call: the sync control's current-step answers pick
// the branch, and the first match wins. The steps pass state on through marks that outlive the
// call. Post-extraction resets the target-checked mark and sets the extraction-updated one, and
// target synchronisation reads both to decide whether to copy. Either step can raise the need for
// a record dump, which the dump step tests before it writes.
constexpr const char* kFlow = "PkgPostExtRegenMode";

}  // namespace

// ---- step work --------------------------------------------------------------

int64_t CVantrel::PkgPostExtRgMdProc(const Args& args) {
  const std::string op = "PkgPostExtRgMdProc";
  auto log = vlog();
  if (int64_t ret = RefuseNoPkgFlag(args, op); ret != 0) return ret;
  if (!PkgModelAnyLoaded()) {
    log->logDebug(op + " load stat err");
    return tessary::ParameterError;
  }
  // Not needed is a success that leaves the marks alone, so targets already checked can still be
  // skipped by the synchronisation step.
  if (PkgRgMdPostExtNeeded(args, args.tRgMdSynCtl) == 0) {
    log->log("PkgRgMdPostExtNeeded skip, not needed");
    return 0;
  }
  log->log("PkgRgMdPostExtNeeded True");
  if (int64_t r = PkgPackerPresent(args, op, false); r != 0) return r;
  PkgInfoReset();
  PkgChkRstReset();
  // Reset before the packer runs, so after a packer failure the targets no longer count as
  // checked.
  ResetRgMdExtTgtChked();
  if (int64_t r = PkgPackerRun(args, op, LoadsWith(&CVantrel::PkgPostExtLoad)); r != 0) return r;
  // Set before the load below: when that load fails, the extraction still counts as updated and
  // the dump need stays raised.
  SetExtUpdated(1);
  PkgIncDumpExtNeed(args);
  if (int64_t r = PkgPostExtLoad(args); r != 0) {
    log->logError(fmt("PkgPostExtLoad fail 0x%08x", r));
    log->logError(op + " fail");
    return r;
  }
  return 0;
}

int64_t CVantrel::PkgExtRgMdSync(const Args& args) {
  auto log = vlog();
  if (!PkgModelAnyLoaded()) {
    log->logError("PkgExtRgMdSync load stat error");
    return tessary::ParameterError;
  }
  PkgChkRstReset();
  // A standard exception from the copy becomes FileCheckErr, so RegenModeTgtSyn gets a plain code
  // and can still mark the step failed.
  try {
    if (int64_t r = PkgSyncBurnBinsRgMd(args); r != 0) {
      log->logError(fmt("PkgSyncBurnBinsRgMd fail 0x%08x", r));
      log->logError("PkgExtRgMdSync fail");
      return r;
    }
    log->logDebug("PkgExtRgMdSync->PkgSyncBurnBinsRgMd done");
    return 0;
  } catch (const std::exception&) {
    log->logError("PkgSyncBurnBinsRgMd except");
    log->logError("PkgExtRgMdSync fail");
    return tessary::FileCheckErr;
  }
}

int64_t CVantrel::PkgExtRgMdChkTgt(const Configuration& args) {
  if (int64_t r = PkgChkTgtBinsRgMd(args); r != 0) {
    vlog()->logError("PkgPostExtRegenMode PkgImgTgt Chk fail");
    return r;
  }
  return 0;
}

int64_t CVantrel::PkgExtRgMdDumpRec(const Args& args) {
  if (int64_t r = DumpExtSyncRec(args); r != 0) {
    vlog()->logError("PkgPostExtRegenMode DumpExtSyncRec fail");
    return r;
  }
  return 0;
}

// ---- the flow ----------------------------------------------------------------

namespace {

int64_t not_available(const char* what) {
  vlog()->logError(fmt("%s failed, %s not available", kFlow, what));
  return tessary::FileCheckErr;
}

}  // namespace

int64_t CVantrel::PkgPostExtRegenMode(const Args& args) {
  auto log = vlog();
  if (int64_t ret = RefuseNoPkgFlag(args, kFlow); ret != 0) return ret;
  // Must precede the dereference below; RegenModeTgtSyn makes no such test of its own and relies
  // on this one.
  if (int64_t ret = RefuseNoSynCtl(args, kFlow); ret != 0) return ret;
  corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  if (ctl.ChkCurStepPostExt() == 1) {
    if (ctl.ChkPostExtAvail() != 1) return not_available("Post Extract");
    int64_t r = PkgPostExtRgMdProc(args);
    if (r != 0) ctl.SetPostExtFail();
    else ctl.SetPostExtSuc();
    return r;
  }
  // Unlike the other steps, regeneration gets no success or failure mark here; its result is only
  // returned.
  if (ctl.ChkCurStepRegen() == 1) {
    if (ctl.ChkRegenAvail() != 1) return not_available("Regen");
    return PkgRgMdRegenData(args);
  }
  if (ctl.ChkCurStepTgtSyn() == 1) return RegenModeTgtSyn(args);
  if (ctl.ChkCurStepDumpRec() == 1) {
    if (ctl.ChkDumpRecAvail() != 1) return not_available("DumpRec");
    // With no dump needed, the step writes nothing and is still marked successful.
    if (PkgGetDumpExtNeed(args) != 0) {
      if (int64_t r = PkgExtRgMdDumpRec(args); r != 0) {
        ctl.SetDumpRecFail();
        return r;
      }
    } else {
      log->log(fmt("%s, DumpRec skip", kFlow));
    }
    ctl.SetDumpRecSuc();
    return 0;
  }
  log->logError(fmt("%s failed, step not callable", kFlow));
  return tessary::FileCheckErr;
}

// The target-synchronisation step: the product checks, the decision whether
// the targets must be copied again, the copy and the check.
int64_t CVantrel::RegenModeTgtSyn(const Args& args) {
  auto log = vlog();
  corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  if (ctl.ChkTgtSynAvail() != 1) return not_available("TgtSyn");
  if (PkgChkRgMdSelProdChged(args) == 1) {
    log->log("PkgExtRgMdSync failed, PkgChkRgMdSelProdChged");
    return tessary::ParameterError;
  }
  if (PkgChkSelProdNotFinded(args) == 1) {
    log->log("PkgExtRgMdSync failed, PkgChkSelProdNotFinded 1");
    return tessary::PkgProdSelectNotFindError;
  }
  const int64_t extracted = GetExtUpdated();
  const int64_t checked = GetRgMdExtTgtChked();
  // Only extracted 0 with checked 1 skips the copy. Extracted 0 with checked 0 copies without a
  // message, extracted 1 with checked 0 copies after a warning, and 1 with 1 logs an error and
  // copies anyway.
  if (extracted == 0 && checked == 1) {
    log->logWarn("PkgExtRgMdSync->GetRgMdExtTgtChked True, no need to sync");
    ctl.SetTgtSynSuc();
    return 0;
  }
  if (extracted != 0 && checked != 1) {
    log->logWarn("PkgExtRgMdSync->GetExtUpdated True, GetRgMdExtTgtChked False, need to sync");
  } else if (extracted != 0) {
    log->logError("PkgExtRgMdSync->GetRgMdExtTgtChked True,  sync anyway");
  }
  if (int64_t r = PkgExtRgMdSync(args); r != 0) {
    ctl.SetTgtSynFail();
    return r;
  }
  if (int64_t r = PkgExtRgMdChkTgt(args); r != 0) {
    // The copy went through but its check did not: with the mark at 0, a retry copies again even
    // when nothing new was extracted.
    SetRgMdExtTgtChked(0);
    ctl.SetTgtSynFail();
    return r;
  }
  SetRgMdExtTgtChked(1);
  ctl.SetTgtSynSuc();
  // Reached only after a checked copy, so a skipped synchronisation adds no dump need.
  PkgIncDumpExtNeed(args);
  return 0;
}

}  // namespace vantrel
