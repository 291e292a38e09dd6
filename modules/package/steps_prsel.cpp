// The product-selection generation step: bring the extraction up to date
// for the selected product, copy and check its extra data images, and
// collect the product's configuration items.
#include "common/tessary.h"
#include "config/regen_prsel.h"
#include "package/packer_run.h"
#include "package/vlog.h"
#include "product/corrand.h"
#include "product/halvery.h"
#include "support/files.h"

namespace vantrel {

// Guards the generation step, then hands over to PkgProdSelGen, whose result it returns unchanged.
// Unlike PkgPreExtract it records no success or failure in tRgMdSynCtl, so the caller has just the
// return code and the mask to go by.
int64_t CVantrel::PkgProdSelFlow(const Args& args) {
  if (int64_t ret = RefuseNoPkgFlag(args, "PkgProdSelFlow"); ret != 0) return ret;
  if (int64_t ret = RefuseNoSynCtl(args, "PkgProdSelFlow"); ret != 0) return ret;
  const corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  if (ctl.ChkCurStepPrSelGen() != 1) {
    vlog()->logError(fmt("PkgProdSelFlow failed, step %d not callable", ctl.GetCurStep()));
    return tessary::FileCheckErr;
  }
  if (ctl.ChkPrSelGenAvail() != 1) {
    vlog()->logError("PkgProdSelFlow failed, PrSelGen not available");
    return tessary::FileCheckErr;
  }
  return PkgProdSelGen(args);
}

int64_t CVantrel::PkgProdSelGen(const Args& args) {
  if (PkgChkSelProdSup(args) == 0) {
    // A product without support here is not an error: the mask is set and 0 returned with nothing
    // extracted. Pkg2ImgStep reads the mask and leaves the package unadmitted, so the
    // pre-extraction step admits it instead.
    PkgSetPrGenCfgMasked(args);
    return 0;
  }
  // A mask left from an earlier pass would make Pkg2ImgStep skip admit_package for a product that
  // is supported.
  PkgClrPrGenCfgMask(args);
  if (PkgChkRdyForPrSelGen(args) == 0) {
    vlog()->logError("PkgProdSelGen PkgChkRdyForPrSelGen 0");
    return tessary::ParameterError;
  }
  PkgInfoReset();
  PkgChkRstReset();
  ResetExtUpdated();
  ResetRgMdExtTgtChked();
  PkgResetDumpExtNeed(args);
  if (PkgPrSelGenExtNeeded(args) == 0) {
    vlog()->log("PkgPrSelGenExtNeeded skip, not needed");
    // With the extraction already up to date, the usability check, image admission, sync and
    // target check below are all passed over; only the product's data is collected.
    return PkgPrSelGenData(args);
  }
  vlog()->log("PkgPrSelGenExtNeeded True");
  if (int64_t ret = PkgPackerPresent(args, "PkgProdSelGen", true); ret != 0) return ret;
  if (int64_t ret = PkgPackerRun(args, "PkgProdSelGen", LoadsWith(&CVantrel::PkgPrSelGenExtLoad)); ret != 0) return ret;
  PkgInfoReset();
  PkgChkRstReset();
  if (int64_t ret = PkgPrSelGenExtLoad(args); ret != 0) {
    vlog()->logError(fmt("PkgProdSelGen failed, ret = 0x%08x", ret));
    return ret;
  }
  // Extracted by this run: the copies below are checked by their bytes, not
  // by how long after the extraction they were made.
  SetExtUpdated(1);
  // The whole package is admitted before anything of the site is written.
  if (int64_t ret = PkgPrSelXPKUsableChk(args); ret != 0) {
    vlog()->logError(fmt("PkgProdSelGen PkgPrSelXPKUsableChk failed, ret = 0x%08x", ret));
    return ret;
  }
  if (int64_t ret = PkgAdmitImages(args); ret != 0) {
    vlog()->logError(fmt("PkgProdSelGen PkgAdmitImages failed, ret = 0x%08x", ret));
    return ret;
  }
  // The checks above must stay ahead of this call: their refusals tell the user that nothing was
  // copied and the site keeps its files.
  if (int64_t ret = PkgSyncXPGDCmnMd(args); ret != 0) {
    vlog()->logError(fmt("PkgProdSelGen PkgSyncXPGDCmnMd failed, ret = 0x%08x", ret));
    return ret;
  }
  if (int64_t ret = PkgChkTgtBinsXPK(args); ret != 0) {
    vlog()->logError(fmt("PkgProdSelGen PkgChkTgtBinsXPK failed, ret = 0x%08x", ret));
    return ret;
  }
  PkgIncDumpExtNeed(args);
  return PkgPrSelGenData(args);
}

// Checks the extracted files before any copy, in two parts: no valid extra data image may be
// empty, and the product-manager file, if the package has one, must load and lead to a usable base
// file for the selected product. Returns 0 when there is nothing to object to.
int64_t CVantrel::PkgPrSelXPKUsableChk(const Configuration& args) {
  const int64_t n = pkginfo->get_valid_xpkgd_imgs_num();
  // Bounded by both the reported count and the list itself: with a count of 5 and 3 entries the
  // loop ends after index 2.
  for (int64_t i = 0; i < n && i < static_cast<int64_t>(pkginfo->xpkgd_img_list.size()); ++i) {
    const CPkgImageItem& item = *pkginfo->xpkgd_img_list[i];
    const std::string file = PkgGetExtImgPath(args, item);
    // Only a file that exists with 0 bytes is refused; a missing file or an item not marked valid
    // passes this test.
    if (item.valid == 1 && support::is_regular_file(file) && support::file_size(file) == 0)
      return refuse(fmt("PkgProdSelGen package data file %s is empty (0 bytes), not copied: the site keeps its "
                        "copy; build the package with the whole file",
                        file),
                    tessary::ImageSizeErr);
  }
  const ItemPtr prm = PkgPrSelGenXPKDPRM(args);
  if (!prm) return 0;
  const std::string path = PkgGetExtImgPath(args, *prm);
  halvery::HalveryClass frame;
  if (frame.LoadPrMgrCfgAt(path, true) != 0)
    return refuse(fmt("PkgProdSelGen product-manager file %s of the package cannot be loaded, not copied: the site "
                      "keeps its copy; build the package with a valid product-manager file",
                      path),
                  tessary::FileCheckErr);
  std::string product = pkginfo->pkgcarg->GetProdName();
  // When the old rule applies (a result of 0), the product name comes from the arguments' old
  // package definition rather than from the package's carg.
  if (PkgChkRuleOldOrNew(args, 0) == 0) product = args.AssoPara().GetOldPkgDefinedProd();
  // A product the package does not define takes its base file from the
  // site's product-manager file; one neither defines cannot be configured.
  const auto selected = frame.GetSelProd(product);
  if (!selected) {
    // The site's product-manager file is asked only when the package's lacks the product. A hit
    // there ends the check with 0, as the package then has no base file of its own to test.
    if (args.AssoPara().GetHalvery().GetSelProd(product)) return 0;
    return refuse(fmt("PkgProdSelGen product-manager file %s of the package holds no product %s, nor does the "
                      "site's, not copied: the site keeps its copy; build the package with the product in its "
                      "product-manager file",
                      path, product),
                  tessary::PkgProdSelectNotFindError);
  }
  // Only the exact value "usb" picks the USB base file; any other type, an empty one included,
  // takes the UART one.
  const std::string base = args.AssoPara().GetSelBsIniCfgType() == "usb" ? selected->GetBaseUsbCfgPath()
                                                                          : selected->GetBaseUartCfgPath();
  // A base path that is empty or not on disk is not refused here, and the storage check below is
  // skipped with it.
  if (base.empty() || !support::path_exists(base)) return 0;
  if (auto why = quillet::BaseCfgFileUnusable(base))
    return refuse(fmt("PkgProdSelGen %s, not copied: config.ini is not rewritten from it; build the package with "
                      "the product's whole base file",
                      *why),
                  tessary::FileCheckErr);
  // config.ini rewritten from the base file must load with the product's storages.
  if (args.AssoPara().GetPrSelStorOvwrSup() == 1)
    if (auto why = quillet::ProductUnfitForBase(*selected, product, base))
      return refuse(fmt("PkgProdSelGen %s, not copied: config.ini is not rewritten from it; build the package with "
                        "the product placing that image, or set select_ovwr_storcfg = 0",
                        *why),
                    tessary::FileCheckErr);
  return 0;
}

}  // namespace vantrel
