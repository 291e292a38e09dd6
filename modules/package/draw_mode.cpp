// The draw-mode single pass of an old-format package: extract when needed,
// reload, check the product, draw the images over the configured files,
// check them and rewrite the sync record, in one call.
#include "common/tessary.h"
#include "package/packer_run.h"
#include "package/vlog.h"

namespace vantrel {

int64_t CVantrel::PkgPostExtDrawMode(const Args& args) {
  if (int64_t ret = RefuseNoPkgFlag(args, "PkgPostExtDrawMode"); ret != 0) return ret;
  if (!PkgModelAnyLoaded()) {
    vlog()->logDebug("PkgPostExtDrawMode load stat err");
    return tessary::ParameterError;
  }
  if (PkgChkRuleOldOrNew(args, 1) == 1) {
    vlog()->logError("PkgPostExtDrawMode failed, new toolver configed, illegal .");
    return tessary::ParameterError;
  }
  if (args.pkg_inicfg_regened_intv != args::PkgInitialNoChgStateIntV &&
      args.pkg_inicfg_regened_intv != args::PkgBwdRegenedStateIntV) {
    vlog()->logError(
        "PkgPostExtDrawMode failed, Old format package can't use a configuration file for new format package.");
    return tessary::PkgOFmtUsingCfgForPkgNFmtErr;
  }
  if (PkgDrMdPostExtNeeded(args) == 0) {
    vlog()->log("PkgDrMdPostExtNeeded skip, not needed");
    SetChkRstNeed(0);
    return 0;
  }
  vlog()->log("PkgDrMdPostExtNeeded True");
  SetChkRstNeed(1);
  if (int64_t ret = PkgDrawModeExtract(args); ret != 0) return ret;
  return PkgDrawModeApply(args);
}

// The packer run and the reload.
int64_t CVantrel::PkgDrawModeExtract(const Args& args) {
  if (int64_t ret = PkgPackerPresent(args, "PkgPostExtDrawMode", false); ret != 0) return ret;
  PkgInfoReset();
  PkgChkRstReset();
  if (int64_t ret = PkgPackerRun(args, "PkgPostExtDrawMode", LoadsWith(&CVantrel::PkgPostExtLoad)); ret != 0) return ret;
  SetExtUpdated(1);
  if (int64_t r = PkgPostExtLoad(args); r != 0) {
    vlog()->logError(fmt("PkgPostExtLoad fail 0x%08x", r));
    vlog()->logError("PkgPostExtDrawMode fail");
    return r;
  }
  return 0;
}

// Product checks, the copy over the configured files, their check and the record.
int64_t CVantrel::PkgDrawModeApply(const Args& args) {
  if (PkgChkDrMdSelProdMisMatch(args) == 1) {
    vlog()->log("PkgPostExtDrawMode failed, PkgChkDrMdSelProdMisMatch");
    return tessary::ParameterError;
  }
  if (PkgChkSelProdNotFinded(args) == 1) {
    vlog()->log("PkgPostExtDrawMode failed, PkgChkSelProdNotFinded 1");
    return tessary::PkgProdSelectNotFindError;
  }
  vlog()->logDebug("PkgPostExtDrawMode->PkgLoadPrimInfo done.");
  if (int64_t ret = PkgDrawSyncGuarded(args, "PkgPostExtDrawMode"); ret != 0) return ret;
  if (int64_t ret = PkgImgTgtDrMdChk(args); ret != 0) {
    vlog()->logError("PkgPostExtDrawMode PkgImgTgtDrMdChk fail");
    return ret;
  }
  if (int64_t ret = DumpExtSyncRec(args); ret != 0) {
    vlog()->logError("PkgPostExtDrawMode DumpExtSyncRec fail");
    return ret;
  }
  vlog()->logDebug("PkgPostExtDrawMode->DumpExtSyncRec done.");
  vlog()->log("PkgPostExtDrawMode finish");
  return 0;
}

// The draw-mode copy; a failure raised inside it becomes FileCheckErr.
int64_t CVantrel::PkgDrawSyncGuarded(const Args& args, const char* name) {
  // Nothing is drawn over a configured file before the package is known to fit it.
  if (int64_t ret = PkgChkDrMdPlaces(args); ret != 0) {
    vlog()->logError(fmt("%s fail", name));
    return ret;
  }
  try {
    int64_t ret = PkgSyncBurnBinsDrMd(args);
    if (ret != 0) {
      vlog()->logError(fmt("PkgSyncBurnBinsDrMd fail 0x%08x", ret));
      vlog()->logError(fmt("%s fail", name));
      return ret;
    }
  } catch (const std::exception& e) {
    vlog()->logError("PkgPostExtDrawModePkg SyncBurnBins except");
    vlog()->logError(fmt("%s fail", name));
    print_trace(e);
    return tessary::FileCheckErr;
  }
  vlog()->logDebug("PkgExtract->PkgSyncBurnBinsDrMd done");
  return 0;
}

}  // namespace vantrel
