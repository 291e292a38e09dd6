// The pre-extraction step: extract the package when the extraction on disk
// is stale, load the package model, and settle the run's sync mode and the
// draw roll-back condition.
#include "common/tessary.h"
#include "package/packer_run.h"
#include "package/vlog.h"
#include "product/corrand.h"

namespace vantrel {

// Runs extraction first, then the rules, and records the outcome in the shared tRgMdSynCtl: a
// failure in either sets the fail state, and only passing both sets success. Pkg2ImgPostExt
// refuses to go on without that success. The early refusals, up to and including ChkPreExtAvail,
// return without touching the recorded state.
int64_t CVantrel::PkgPreExtract(const Args& args) {
  if (int64_t ret = RefuseNoPkgFlag(args, "PkgPreExtract"); ret != 0) return ret;
  if (int64_t ret = RefuseNoSynCtl(args, "PkgPreExtract"); ret != 0) return ret;
  corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  if (ctl.ChkPreExtAvail() != 1) {
    vlog()->logError("PkgPreExtract failed, Pre Extract not available");
    return tessary::FileCheckErr;
  }
  if (int64_t ret = PkgPreExtProc(args); ret != 0) {
    ctl.SetPreExtFail();
    return ret;
  }
  // The step counts as done only once the package passes every rule: the
  // later steps take a set success bit as a settled sync mode.
  if (int64_t ret = PkgPreExtRules(args); ret != 0) {
    ctl.SetPreExtFail();
    return ret;
  }
  ctl.SetPreExtSuc();
  return 0;
}

int64_t CVantrel::PkgPreExtRules(const Args& args) {
  // PkgPreExtProc also returns 0 when it skips extraction, without calling PkgPreExtractLoad
  // itself, so its 0 alone does not show that a package model is loaded.
  if (pkginfo->GetCargLoaded() == 0) {
    vlog()->logError("PkgPreExtract step err, GetCargLoaded 0");
    return tessary::FileCheckErr;
  }
  if (pkginfo->GetCargCfgStat() == 0) return PkgPreExtDrawRules(args);
  int64_t mode = pkginfo->GetCargSyncMode();
  if (mode == tessary::SynPkgBinsRegenIniCfgFile) {
    // Pkg2ImgPostExt compares this stored mode with the package's own and refuses the step when
    // they differ.
    args.tRgMdSynCtl->SetCargSyncMode(tessary::SynPkgBinsRegenIniCfgFile);
    vlog()->log("PkgPreExtract SyncRegenMode");
    return 0;
  }
  vlog()->log(fmt("PkgPreExtract SyncMode invalid %d", mode));
  return tessary::ParameterError;
}

// Settles a package without a carg configuration as draw mode. The mode is stored before the
// checks, so it stays set when one fails; the fail state set by PkgPreExtract is what stops the
// later step.
int64_t CVantrel::PkgPreExtDrawRules(const Args& args) {
  corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  ctl.SetCargSyncMode(tessary::SynIniCfgBinsDrawFromPkg);
  vlog()->log("PkgPreExtract Default SyncDrawMode");
  if (int64_t ret = PkgPreExtDrMdCoherentChk(); ret != 0) {
    vlog()->logError("PkgPreExtract PkgPreExtDrMdCoherentChk failed");
    return ret;
  }
  if (args.pkg_inicfg_regened_intv == args::PkgFwdRegenedStateIntV) {
    if (args.backward_cfg_restore_en == 0) {
      vlog()->logError("PkgPreExtract  DrMdRollCondHit, but backward cfg restore disabled");
      return tessary::PkgBwdCfgRestoreDisabledErr;
    }
    vlog()->log("PkgPreExtract  DrMdRollCondHit");
    ctl.SetDrMdRollCondHit(1);
    return 0;
  }
  // Cleared explicitly: a 1 kept from before would send Pkg2ImgPostExt down the roll-back path
  // instead of the plain draw.
  ctl.SetDrMdRollCondHit(0);
  return 0;
}

int64_t CVantrel::PkgPreExtProc(const Args& args) {
  PkgInfoReset();
  PkgChkRstReset();
  ResetExtUpdated();
  ResetRgMdExtTgtChked();
  PkgResetDumpExtNeed(args);
  if (PkgPreExtNeeded(args) == 0) {
    vlog()->log("PkgPreExtNeeded skip, not needed");
    return 0;
  }
  vlog()->log("PkgPreExtNeeded True");
  if (int64_t ret = PkgPackerPresent(args, "PkgPreExtProc", true); ret != 0) return ret;
  if (int64_t ret = PkgPackerRun(args, "PkgPreExtProc", LoadsWith(&CVantrel::PkgPreExtractLoad)); ret != 0) return ret;
  // The packer run was handed the same loader, so the model and check results are reset once more
  // before the load whose result counts.
  PkgInfoReset();
  PkgChkRstReset();
  if (int64_t ret = PkgPreExtractLoad(args); ret != 0) {
    vlog()->logError(fmt("PkgPreExtractLoad failed, ret = 0x%08x", ret));
    return ret;
  }
  SetExtUpdated(1);
  PkgIncDumpExtNeed(args);
  return 0;
}

int64_t CVantrel::PkgPreExtDrMdCoherentChk() const {
  // Only a warning: the result depends on bl2_image alone.
  if (pkginfo->GetPrimLoaded() != 1) vlog()->logWarn("PkgPreExtDrMdCoherentChk GetPrimLoaded 0, err");
  if (pkginfo->bl2_image->valid == 1) {
    vlog()->logError("PkgPreExtDrMdCoherentChk bl2_image valid, draw mode not allowed, err");
    return tessary::ParameterError;
  }
  return 0;
}

}  // namespace vantrel
