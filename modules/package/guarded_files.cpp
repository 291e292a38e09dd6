/*
 * Collects the device and inode numbers of files a run must keep, and refuses a copy whose target
 * is one of them. The identities are taken once, in the constructor, so a file created or replaced
 * later is unknown to that object. RefuseGuardedTarget builds a new set for each call and so
 * judges by the files as they stand then.
 */
#include "package/guarded_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/tessary.h"
#include "config/paths.h"
#include "package/vlog.h"

namespace vantrel {

GuardedFiles::GuardedFiles(const quillet::Args& args, bool images) {
  std::vector<std::string> paths{args.arg_pkg_path_val, args.pkg_extract_exe, args.prmgrcfg_path, args.keyfile,
                                 args.keyfilebl, args.privkeyfile, args.pubkeyfile, args.privkeyfilebl,
                                 args.pubkeyfilebl, args.gkeyfile, args.gprivkeyfile, args.gpubkeyfile};
  if (auto top = quillet::GetTopCfgFile()) paths.push_back(*top);
  if (images) {
    for (const std::string* p : {&args.aghead_biname, &args.ag_biname, &args.bl_sign_rawhd_biname,
                                 &args.blhead_biname, &args.bl_biname, &args.bl2head_biname, &args.bl2_biname,
                                 &args.sys_sign_rawhd_biname, &args.syshead_biname, &args.sys_biname,
                                 &args.cp_sys_biname, &args.cp_syshead_biname, &args.xpk_prmgrcfg_path})
      paths.push_back(*p);
  }
  for (const std::string& p : paths) {
    struct stat st {};
    if (p.empty()) continue;
    // The first call gives a link itself and the second the file it leads to, so both are kept; an
    // ordinary file is entered twice, which does not change the answer. Paths that do not exist
    // are skipped.
    if (lstat(p.c_str(), &st) == 0) ids_.push_back({st.st_dev, st.st_ino});
    if (stat(p.c_str(), &st) == 0) ids_.push_back({st.st_dev, st.st_ino});
  }
}

bool GuardedFiles::holds(const std::string& path) const {
  struct stat st {};
  // A path where nothing stands is not held, so a new target passes.
  return lstat(path.c_str(), &st) == 0 && std::find(ids_.begin(), ids_.end(), FileId{st.st_dev, st.st_ino}) != ids_.end();
}

int64_t RefuseGuardedTarget(const quillet::Args& args, const char* op, const std::string& target) {
  if (!GuardedFiles(args, false).holds(target)) return 0;
  vlog()->logError(fmt("%s, target %s is a file the package run keeps, not replaced", op, target));
  return tessary::FileCheckErr;
}

}  // namespace vantrel
