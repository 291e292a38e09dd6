// The draw roll-back run: a draw-mode package meets a config.ini that an
// earlier regeneration changed. One step per call, marked in the run's step
// machine: post-extraction, regeneration, target synchronisation, record.
#include "common/tessary.h"
#include "package/packer_run.h"
#include "package/vlog.h"
#include "product/corrand.h"

namespace vantrel {

// Post-extraction of a roll-back: an old-format package is always extracted again.
int64_t CVantrel::PkgPostExtDrRollProc(const Args& args) {
  const char* op = "PkgPostExtDrRollProc";
  if (int64_t ret = RefuseNoPkgFlag(args, op); ret != 0) return ret;
  if (!PkgModelAnyLoaded()) {
    vlog()->logDebug(fmt("%s load stat err", op));
    return tessary::ParameterError;
  }
  // The rule reads the model loaded before the reset below, so it has to be asked here.
  if (PkgChkRuleOldOrNew(args, 1) == 1)
    return refuse("PkgPostExtDrRollProc failed, new toolver configed, illegal .", tessary::ParameterError);
  vlog()->log("PkgPostExtDrRollProc Entry");
  // The packer's presence is tested before the resets, so a run without a packer leaves the loaded
  // model as it was.
  if (int64_t r = PkgPackerPresent(args, op, false); r != 0) return r;
  // The loader refuses a fixed image type whose slot is already valid, so the earlier load is
  // dropped before the package is read again.
  PkgInfoReset();
  PkgChkRstReset();
  if (int64_t r = PkgPackerRun(args, op, LoadsWith(&CVantrel::PkgPostExtLoad)); r != 0) return r;
  // Raised only after the packer run returned 0; PkgDrRollStep tests it before any file is
  // synchronised.
  SetExtUpdated(1);
  PkgIncDumpExtNeed(args);
  if (int64_t r = PkgPostExtLoad(args); r != 0) {
    vlog()->logError(fmt("PkgPostExtDrRollProc fail 0x%08x", r));
    vlog()->logError("PkgPostExtDrRollProc fail");
    return r;
  }
  return 0;
}

int64_t CVantrel::PkgDrRollMdSync(const Args& args) {
  // The copy comes first and turns exceptions raised in it into FileCheckErr; the check then
  // follows only on a copy that succeeded.
  if (int64_t ret = PkgDrawSyncGuarded(args, "PkgDrRollMdSync"); ret != 0) return ret;
  if (int64_t ret = PkgImgTgtDrMdChk(args); ret != 0) {
    vlog()->logError("PkgDrRollMdSync PkgImgTgtDrMdChk fail");
    return ret;
  }
  return 0;
}

int64_t CVantrel::PkgDrRollMdDumpRec(const Args& args) {
  if (int64_t ret = DumpExtSyncRec(args); ret != 0) {
    vlog()->logError("PkgDrRollMdDumpRec DumpExtSyncRec fail");
    return ret;
  }
  return 0;
}

int64_t CVantrel::PkgPostExtDrawRollMd(const Args& args) {
  if (int64_t ret = RefuseNoPkgFlag(args, "PkgPostExtDrawRollMd"); ret != 0) return ret;
  // This guard comes before ctl is bound, since the reference below dereferences tRgMdSynCtl.
  if (int64_t ret = RefuseNoSynCtl(args, "PkgPostExtDrawRollMd"); ret != 0) return ret;
  if (args.backward_cfg_restore_en == 0)
    return refuse("PkgPreExtract  PkgPostExtDrawRollMd, unexpect backward cfg restore disabled",
                  tessary::PkgBwdCfgRestoreDisabledErr);
  corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  // A call performs at most one step: the one the machine names as current. A step that is current
  // but not available is refused without being marked failed, while a failure of the extraction
  // itself is marked and its code returned unchanged.
  if (ctl.ChkCurStepPostExt() == 1) {
    if (ctl.ChkPostExtAvail() != 1)
      return refuse("PkgPostExtDrawRollMd failed, Post Extract not available", tessary::FileCheckErr);
    int64_t ret = PkgPostExtDrRollProc(args);
    if (ret != 0) {
      ctl.SetPostExtFail();
      return ret;
    }
    ctl.SetPostExtSuc();
    return 0;
  }
  if (ctl.ChkCurStepRegen() == 1) {
    if (ctl.ChkRegenAvail() != 1)
      return refuse("PkgPostExtDrawRollMd failed, Gen not available", tessary::FileCheckErr);
    // The data of this step has config.ini rewritten backwards: a package
    // for another product is refused before that.
    if (int64_t ret = PkgDrRollProdChk(args); ret != 0) return ret;
    // The outcome is returned without a mark in ctl here; PkgDrRollMdGenData calls
    // PkgSetPostGenCfgPhase when it succeeds.
    return PkgDrRollMdGenData(args);
  }
  return PkgDrRollStep(args);
}

int64_t CVantrel::PkgDrRollProdChk(const Configuration& args) {
  // Used by both the regeneration and the synchronisation step. The two codes tell a mismatch from
  // a product that was not found; with product selection off both tests answer 0 and the check
  // passes.
  if (PkgChkDrMdSelProdMisMatch(args) == 1) {
    vlog()->log("PkgPostExtDrawRollMd failed, PkgChkDrMdSelProdMisMatch");
    return tessary::ParameterError;
  }
  if (PkgChkSelProdNotFinded(args) == 1) {
    vlog()->log("PkgPostExtDrawRollMd failed, PkgChkSelProdNotFinded 1");
    return tessary::PkgProdSelectNotFindError;
  }
  return 0;
}

// The target-synchronisation and record-dump steps.
int64_t CVantrel::PkgDrRollStep(const Args& args) {
  // The caller has already refused a null tRgMdSynCtl.
  corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  if (ctl.ChkCurStepTgtSyn() == 1) {
    if (ctl.ChkTgtSynAvail() != 1)
      return refuse("PkgPostExtDrawRollMd failed, TgtSyn not available", tessary::FileCheckErr);
    if (GetExtUpdated() == 0) return refuse("PkgPostExtDrawRollMd->GetExtUpdated False", tessary::ParameterError);
    // Each step is a separate call, so the product is checked again before configured files are
    // overwritten.
    if (int64_t ret = PkgDrRollProdChk(args); ret != 0) return ret;
    int64_t ret = PkgDrRollMdSync(args);
    if (ret != 0) {
      ctl.SetTgtSynFail();
      return ret;
    }
    ctl.SetTgtSynSuc();
    PkgIncDumpExtNeed(args);
    return 0;
  }
  if (ctl.ChkCurStepDumpRec() == 1) {
    if (ctl.ChkDumpRecAvail() != 1)
      return refuse("PkgPostExtDrawRollMd failed, DumpRec not available", tessary::FileCheckErr);
    int64_t ret = PkgDrRollMdDumpRec(args);
    if (ret != 0) {
      vlog()->logError("PkgPostExtDrawRollMd DumpExtSyncRec fail");
      ctl.SetDumpRecFail();
      return ret;
    }
    vlog()->logDebug("PkgPostExtDrawRollMd->DumpExtSyncRec done.");
    ctl.SetDumpRecSuc();
    return 0;
  }
  // Reached when none of the four steps is current, so a call out of turn gets an error and never
  // a silent 0.
  return refuse("PkgPostExtDrawRollMd failed, step not callable", tessary::FileCheckErr);
}

}  // namespace vantrel
