// The regeneration step's data: the collected configuration items of a
// regeneration-mode run, from the state and product items to the images.
#include "common/tessary.h"
#include "package/vlog.h"
#include "product/corrand.h"
#include "support/errors.h"

namespace vantrel {
namespace {

// Rebuilds the run's list of configuration items, then places the images. PkgRgMdRegenData empties
// the list the request's SynCtl holds, passes two gates and calls the steps in a fixed order, with
// the state and product steps appending to that shared list. The first nonzero result is returned
// at once, so the later steps and the phase change do not happen.
corrand::PkgRgCfgInfo& items(const Request& args) {
  return *args.SynCtl().pkg_rgcfginfo;
}

}  // namespace

int64_t CVantrel::PkgRgMdRegenData(const Args& args) {
  auto log = vlog();
  log->log("PkgRgMdRegenData Entry");
  // Emptied before either gate, so a refused call leaves no items from an earlier one.
  items(args).reset();
  if (PkgChkRdyForPostGen(args) == 0) {
    log->logError("PkgRgMdRegenData PkgChkRdyForPostGen 0");
    return tessary::ParameterError;
  }
  if (!PkgModelAnyLoaded()) {
    log->logDebug("PkgRgMdRegenData load stat err");
    return tessary::ParameterError;
  }
  if (int64_t r = PkgRgApndResPlaceChk(args); r != 0) return r;
  if (int64_t r = PkgRgRegenStateCfg(args); r != 0) return r;
  if (int64_t r = PkgRgSelProdCfg(args); r != 0) return r;
  if (int64_t r = PkgRgBinAndCfg(args); r != 0) return r;
  // Every item is collected and every image checked before the first copy.
  if (int64_t r = PkgRgMdPlaceImages(args); r != 0) return r;
  PkgSetPostGenCfgPhase(args);
  return 0;
}

int64_t CVantrel::PkgRgRegenStateCfg(const Request& args) {
  items(args).AppendItem("package_info",
                         corrand::PkgRgCfgItem("pkg_inicfg_regened_state", args::PkgFwdRegenedStateStrV));
  vlog()->log("PkgRgRegenStateCfg suc");
  return 0;
}

int64_t CVantrel::PkgRgSelProdCfg(const Args& args) {
  // Any answer but 1 counts as success without a selected_product item, so the regeneration goes
  // on.
  if (PkgChkSelProdSup(args) != 1) return 0;
  items(args).AppendItem("package_info", corrand::PkgRgCfgItem("selected_product", pkginfo->pkgcarg->GetProdName()));
  vlog()->log("PkgRgSelProdCfg suc");
  return 0;
}

int64_t CVantrel::PkgRgStorageCfg(const Configuration& args) {
  // Tested before the carg state: with an overwrite answer of 1, a state of 0 is no error.
  if (PkgChkSelPrStorOvwrSup(args) == 1) {
    vlog()->logDebug("PkgRgStorageCfg  skip, storage config overwrited");
    return 0;
  }
  if (pkginfo->GetCargCfgStat() == 0) {
    vlog()->logError("PkgRgStorageCfg error, carg stat 0");
    return tessary::ParameterError;
  }
  vlog()->log("PkgRgStorageCfg suc");
  return 0;
}

}  // namespace vantrel
