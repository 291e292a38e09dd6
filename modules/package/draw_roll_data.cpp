// The collected items of a draw roll-back's regeneration step, and the
// backup and restore dictionary of the image sections.
#include "common/tessary.h"
#include "package/vlog.h"
#include "product/corrand.h"

namespace vantrel {

int64_t CVantrel::PkgDrRollMdGenData(const Request& args) {
  vlog()->log("PkgDrRollMdGenData Entry");
  // Items of an earlier attempt are dropped before the load state is tested, so an error return
  // leaves none of them behind.
  args.SynCtl().pkg_rgcfginfo->reset();
  if (!PkgModelAnyLoaded()) {
    vlog()->logDebug("PkgDrRollMdGenData load stat err");
    return tessary::ParameterError;
  }
  if (int64_t ret = PkgDrRollMdGenStateCfg(args); ret != 0) return ret;
  // Reached only when the state item has been appended.
  PkgSetPostGenCfgPhase(args);
  return 0;
}

int64_t CVantrel::PkgDrRollMdGenStateCfg(const Request& args) {
  args.SynCtl().pkg_rgcfginfo->AppendItem(
      "package_info", corrand::PkgRgCfgItem("pkg_inicfg_regened_state", args::PkgBwdRegenedStateStrV));
  vlog()->log("PkgDrRollMdGenStateCfg suc");
  return 0;
}

std::pair<int64_t, corrand::BackupMap> CVantrel::PkgBackupDictFill(const Configuration&) const {
  // Each row is a section name with its two keys, the head path first. The code in the returned
  // pair is 0 for every call, yet the caller tests it before using the map.
  corrand::BackupMap dict;
  dict.rows.emplace_back("bootloader", std::make_pair("headpath", "blpath"));
  dict.rows.emplace_back("system", std::make_pair("headpath", "syspath"));
  dict.rows.emplace_back("cp_system", std::make_pair("headpath", "cp_syspath"));
  return {0, std::move(dict)};
}

int64_t CVantrel::PkgRgRegenBkupCfg(const Args& args) { return PkgBkupHandOver(args, "PkgRgRegenBkupCfg"); }

int64_t CVantrel::PkgDrRollMdGenBkupCfg(const Args& args) { return PkgBkupHandOver(args, "PkgDrRollMdGenBkupCfg"); }

int64_t CVantrel::PkgBkupHandOver(const Args& args, const char* name) {
  // With product selection on, nothing is handed over and the result is still 0. The test stands
  // before the guard, so tRgMdSynCtl is not needed in that case.
  if (args.AssoPara().GetSelProdSupport() == 1) {
    vlog()->logError(fmt("%s skip, GetSelProdSupport 1", name));
    return 0;
  }
  if (int64_t ret = RefuseNoSynCtl(args, name); ret != 0) return ret;
  auto [code, dict] = PkgBackupDictFill(args);
  if (code != 0) {
    vlog()->logError(fmt("%s failed, PkgBackupDictFill fail", name));
    return tessary::ParameterError;
  }
  // The local map is moved into a shared object for the setter, and dict must not be used
  // afterwards. The setter's code is returned unchanged.
  int64_t ret = args.SynCtl().pkg_rgcfginfo->SetBkupRestoreDict(std::make_shared<corrand::BackupMap>(std::move(dict)));
  if (ret != 0) vlog()->log(fmt("%s SetBkupRestoreDict fail", name));
  else vlog()->log(fmt("%s suc", name));
  return ret;
}

}  // namespace vantrel
