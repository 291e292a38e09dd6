// The product-selection items of a run: the run's sync mode from the
// package's carried arguments, the selected product and the package's own
// product-manager file.
#include "common/tessary.h"
#include "package/vlog.h"
#include "product/corrand.h"

namespace vantrel {

namespace {

constexpr char kInfoSection[] = "package_info";

}  // namespace

// The item list is cleared before the first check, so a run refused here does not carry items over
// from an earlier one. The generation phase is set last, once PkgPrSelGenProdCfg has returned 0; a
// failure there leaves the phase as it was.
int64_t CVantrel::PkgPrSelGenData(const Args& args) {
  vlog()->log("PkgPrSelGenData Entry");
  corrand::PkgRgMdSynCtl& ctl = args.SynCtl();
  ctl.pkg_rgcfginfo->reset();
  const CPkgInfo& info = *pkginfo;
  // Refused only when none of the three parts is loaded; one flag equal to 1 is enough to go on.
  if (info.GetPToolVerLoaded() != 1 && info.GetCargLoaded() != 1 && info.GetExtSyncRecLoaded() != 1) {
    vlog()->logDebug("PkgPrSelGenData load stat err");
    return tessary::ParameterError;
  }
  // A configuration state of 0 selects draw mode whatever sync mode the package carries. Otherwise
  // the carried mode must be the regeneration mode; another value is logged and refused.
  if (info.GetCargCfgStat() == 0) {
    ctl.SetCargSyncMode(tessary::SynIniCfgBinsDrawFromPkg);
  } else if (info.GetCargSyncMode() == tessary::SynPkgBinsRegenIniCfgFile) {
    ctl.SetCargSyncMode(tessary::SynPkgBinsRegenIniCfgFile);
    vlog()->log("PkgPrSelGenData SyncRegenMode");
  } else {
    vlog()->log(fmt("PkgPrSelGenData SyncMode invalid %d", info.GetCargSyncMode()));
    return tessary::ParameterError;
  }
  if (int64_t ret = PkgPrSelGenProdCfg(args); ret != 0) return ret;
  PkgSetPrGenCfgPhase(args);
  return 0;
}

int64_t CVantrel::PkgPrSelGenProdCfg(const Args& args) {
  if (args.AssoPara().GetSelProdSupport() != 1) return 0;
  corrand::PkgRgCfgInfo& items = *args.SynCtl().pkg_rgcfginfo;
  const std::string& carried = pkginfo->pkgcarg->GetProdName();
  std::string product = carried;
  // Only the written name changes under the old-format rule. The folder below is still built from
  // the carried name, because the images were copied there.
  if (PkgChkRuleOldOrNew(args, 1) == 0) product = args.AssoPara().GetOldPkgDefinedProd();
  items.AppendItem(kInfoSection, corrand::PkgRgCfgItem("selected_product", product));
  if (PkgPrSelGenXPKNeed(args) == 1) {
    vlog()->log("PkgPrSelGenProdCfg PkgPrSelGenXPKNeed");
    // The extra data images went to the folder of the carried product.
    std::string folder = PkgGetSelRgFullTgtDir(args, carried);
    ItemPtr prm = PkgPrSelGenXPKDPRM(args);
    if (!prm) {
      vlog()->logError("PkgPrSelGenProdCfg fail, xpkgd_img_prm none");
      return tessary::FileCheckErr;
    }
    items.AppendItem(kInfoSection,
                     corrand::PkgRgCfgItem("xpk_prmgrcfg", GetTgtImgAbsFile(folder, prm->GetFileName())));
  } else {
    vlog()->log("PkgPrSelGenProdCfg PkgPrSelGenXPK skip");
  }
  vlog()->log("PkgPrSelGenProdCfg suc");
  return 0;
}

// The first match in list order wins. Null entries and items whose valid flag is not 1 are passed
// over.
ItemPtr CVantrel::PkgPrSelGenXPKDPRM(const Configuration&) const {
  for (const ItemPtr& item : pkginfo->xpkgd_img_list)
    if (item && item->valid == 1 && item->bindtype == "XPKGDPRM") return item;
  return nullptr;
}

}  // namespace vantrel
