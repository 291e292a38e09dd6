// The package step entry: one step of the host's package-to-image run,
// dispatched on the step the host set, and on the post-extraction path the
// choice between plain draw, draw roll-back and regeneration.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/tessary.h"
#include "config/paths.h"
#include "package/packer_run.h"
#include "package/run_area.h"
#include "package/run_ledger.h"
#include "package/run_record.h"
#include "package/vlog.h"
#include "product/corrand.h"
#include "support/pypath.h"

namespace vantrel {

namespace {

namespace pp = support::pypath;

// The folders of a site a step locks: the extraction folder, the folder of
// the information file and that of config.ini (where the configured
// images, the regeneration folder and the site's own files are).
std::vector<std::string> site_folders(const Configuration& args, const std::vector<std::string>& cmd) {
  auto folder_of = [](const std::string& file) {
    return file.empty() ? std::string() : pp::dirname(pp::normpath(pp::abspath(pp::to_native(file))));
  };
  std::vector<std::string> dirs{args.pkg_extract_dir, PackerOption(cmd, "dir"), folder_of(args.arg_chk_info_path),
                                folder_of(PackerOption(cmd, "info"))};
  if (auto top = quillet::GetTopCfgFile()) dirs.push_back(folder_of(*top));
  return dirs;
}

// The folders a step may write into: the site folders `dirs`, and those of
// the configured images a draw writes.
std::vector<std::string> run_folders(const Configuration& args, std::vector<std::string> dirs) {
  for (const auto& [skip, target] : {std::pair{args.blskip, &args.bl_biname}, std::pair{args.sysskip, &args.sys_biname},
                                     std::pair{args.cp_sysskip, &args.cp_sys_biname}})
    if (skip == 0 && !target->empty()) dirs.push_back(pp::dirname(pp::to_native(*target)));
  std::erase(dirs, std::string());
  return dirs;
}

// A site state no run can use stops the step before anything is made or
// moved: one refusal with the path, what stands there and the way out.
int64_t refuse_site_state(const Configuration& args, const std::vector<std::string>& cmd,
                          const std::vector<std::string>& run) {
  std::optional<std::string> why;
  for (const std::string& dir : run)
    if ((why = run_area::Unusable(dir))) break;
  for (const std::string& info : {args.arg_chk_info_path, PackerOption(cmd, "info")})
    if (!why) why = run_area::UnusableFile(info);
  return why ? refuse(fmt("Pkg2Img step err, %s", *why), tessary::FileCheckErr) : 0;
}

// The first step that reads the package fixes it as the run's, whether it
// extracted it or found it extracted already.
int64_t admit_package(const Args& args) {
  const std::string why = RunLedger::Of(args)->admit(args);
  if (why.empty()) return 0;
  return refuse(fmt("Pkg2Img step err, %s: nothing changed; run the package again from its first step", why),
                tessary::FileCheckErr);
}

// Every later step takes in only the package the run admitted: another at
// its path is refused before the step reads or writes anything.
int64_t refuse_other_package(const Args& args) {
  const auto ledger = std::dynamic_pointer_cast<RunLedger>(args.tRgMdSynCtl->run_ledger);
  const std::string why = ledger ? ledger->other_package(args) : std::string();
  if (why.empty()) return 0;
  return refuse(fmt("Pkg2Img step err, %s: nothing changed; run the package again from its first step", why),
                tessary::ParameterError);
}

}  // namespace

int64_t CVantrel::Pkg2Img(const Args& args) {
  if (int64_t ret = RefuseNoPkgFlag(args, "Pkg2Img"); ret != 0) return ret;
  if (!args.tRgMdSynCtl) return refuse("Pkg2Img step err, tRgMdSynCtl para not exist", tessary::ParameterError);
  if (!args.tTransPara) return refuse("Pkg2Img step err, tTransPara not exist.", tessary::ParameterError);
  // The folders are settled once (the top file another line may set
  // meanwhile): those checked are those locked and swept.
  const std::vector<std::string> cmd = PkgPackerCommand(args);
  const std::vector<std::string> site = site_folders(args, cmd);
  const std::vector<std::string> run = run_folders(args, site);
  if (int64_t ret = refuse_site_state(args, cmd, run); ret != 0) return ret;
  // One step of one process at a time on a site: another process's step
  // is refused before anything is touched.
  std::string busy;
  std::unique_ptr<run_area::SiteLock> lock;
  try {
    lock = run_area::SiteLock::Take(site, busy);
  } catch (const std::exception& e) {
    return refuse(fmt("Pkg2Img step err, site lock not taken, %s", e.what()), tessary::FileCheckErr);
  }
  if (!lock)
    return refuse(fmt("Pkg2Img site busy, %s is in another process's package step; run the step again", busy),
                  tessary::LineBusyError);
  // What a killed run left in the areas goes first, whatever the step does:
  // a set it left half replaced is put right, then its temporaries go.
  try {
    run_record::Recover(run);
  } catch (const std::exception& e) {
    return refuse(fmt("Pkg2Img step err, %s", e.what()), tessary::FileCheckErr);
  }
  for (const std::string& dir : run) run_area::SweepTemps(dir);
  const int64_t ret = Pkg2ImgStep(args);
  if (ret != 0) RestoreRunConfig(args);
  return ret;
}

// A refused step after the run's first, before the run put any image in
// place: config.ini as the run found it, so that it names no image of a run
// that did not finish (the images it names are still those it named).
void CVantrel::RestoreRunConfig(const Request& args) {
  const corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  auto ledger = std::dynamic_pointer_cast<RunLedger>(ctl.run_ledger);
  if (!ledger || ctl.ChkCurStepPrSelGen() == 1) return;
  try {
    if (ledger->RestoreConfig())
      vlog()->logError(fmt("Pkg2Img config.ini %s put back as the run found it: the run is over, run the package "
                           "again from its first step",
                           quillet::GetTopCfgFile().value_or("")));
  } catch (const std::exception& e) {
    vlog()->logCritical(fmt("Pkg2Img config.ini not put back as the run found it, %s: restore it from a copy before "
                            "the next burn",
                            e.what()));
  }
}

int64_t CVantrel::Pkg2ImgStep(const Args& args) {
  corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  if (auto ledger = std::dynamic_pointer_cast<RunLedger>(ctl.run_ledger);
      ledger && ledger->restored() && ctl.ChkCurStepPrSelGen() != 1)
    return refuse("Pkg2Img step err, a refused step of this run put config.ini back: run the package again from "
                  "its first step",
                  tessary::ParameterError);
  if (ctl.ChkCurStepPrSelGen() == 1) {
    RunLedger::Start(args);  // a run begins: what it may replace is settled now
    int64_t ret = PkgProdSelFlow(args);
    if (ret == 0 && ctl.ChkPrSelGenCfgMasked() != 1) ret = admit_package(args);
    if (ret != 0) vlog()->logError(fmt("Pkg2Img step err, ChkCurInPrSelSteps 0x%x", ret));
    return ret;
  }
  if (int64_t ret = refuse_other_package(args); ret != 0) return ret;
  if (ctl.ChkCurStepPrSelLoad() == 1)
    return refuse(fmt("Pkg2Img step err, ChkCurStepPrSelLoad, ret 0x%x", tessary::ParameterError),
                  tessary::ParameterError);
  if (ctl.ChkCurStepPreExt() == 1) {
    int64_t ret = PkgPreExtract(args);
    if (ret == 0) ret = admit_package(args);
    if (ret != 0) vlog()->logError(fmt("Pkg2Img step err, PkgPreExtract 0x%x", ret));
    return ret;
  }
  return Pkg2ImgPostExt(args);
}

int64_t CVantrel::Pkg2ImgPostExt(const Args& args) {
  corrand::PkgRgMdSynCtl& ctl = *args.tRgMdSynCtl;
  if (!ctl.ChkPreExtSuc()) return refuse("Pkg2Img step err, ChkPreExtSuc 0", tessary::FileCheckErr);
  if (pkginfo->GetCargLoaded() == 0) return refuse("Pkg2Img step err, GetCargLoaded 0", tessary::FileCheckErr);
  if (pkginfo->GetCargCfgStat() == 0) {
    vlog()->log("Pkg2Img no carg cfg, default sync draw mode.");
    if (ctl.GetDrMdRollCondHit() == 1) {
      if (PkgChkRgAndDrRollSup(args) == 0)
        return refuse("Pkg2Img DrawRollBack mode not allowed, please check config.", tessary::ParameterError);
      return PkgPostExtDrawRollMd(args);
    }
    // The plain draw pass runs whole at every step that reaches here.
    int64_t ret = PkgPostExtDrawMode(args);
    if (ret == 0) ctl.SetPostExtSuc();
    return ret;
  }
  int64_t pkg_mode = pkginfo->GetCargSyncMode();
  if (ctl.GetCargSyncMode() != pkg_mode) {
    vlog()->logWarn(fmt("Pkg2Img sync mode (%d, %d) in synctl and pkg not match .", ctl.GetCargSyncMode(), pkg_mode));
    return tessary::ParameterError;
  }
  if (pkg_mode == tessary::SynIniCfgBinsDrawFromPkg)
    return refuse("Pkg2Img carg cfg, sync draw mode not allowed.", tessary::ParameterError);
  if (pkg_mode == tessary::SynPkgBinsRegenIniCfgFile) {
    if (PkgChkRgAndDrRollSup(args) == 0)
      return refuse("Pkg2Img Regen Mode not allowed, please check config.", tessary::ParameterError);
    return PkgPostExtRegenMode(args);
  }
  return refuse(fmt("Pkg2Img step, sync draw mode err %d.", pkg_mode), tessary::ParameterError);
}

}  // namespace vantrel
