// The product-selection generation step: bring the extraction up to date
// for the selected product, copy and check its extra data images, and
// collect the product's configuration items.
#include "common/tessary.h"
#include "package/packer_run.h"
#include "package/vlog.h"
#include "product/corrand.h"

namespace vantrel {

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
    PkgSetPrGenCfgMasked(args);
    return 0;
  }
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
  if (int64_t ret = PkgSyncXPGDCmnMd(args); ret != 0) {
    vlog()->logError(fmt("PkgProdSelGen PkgSyncXPGDCmnMd failed, ret = 0x%08x", ret));
    return ret;
  }
  if (int64_t ret = PkgChkTgtBinsXPK(args); ret != 0) {
    vlog()->logError(fmt("PkgProdSelGen PkgChkTgtBinsXPK failed, ret = 0x%08x", ret));
    return ret;
  }
  SetExtUpdated(1);
  PkgIncDumpExtNeed(args);
  return PkgPrSelGenData(args);
}

}  // namespace vantrel
