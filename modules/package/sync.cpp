// Target synchronisation: the single-image copy with its sync log, and the
// draw-mode, regen-mode and XPKGD sync runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/tessary.h"
#include "config/paths.h"
#include "package/product_rewrite.h"
#include "package/run_area.h"
#include "package/run_ledger.h"
#include "package/run_record.h"
#include "package/vlog.h"
#include "support/errors.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/name_walk.h"
#include "support/pypath.h"
#include "support/site_area.h"

namespace vantrel {

namespace pp = support::pypath;

namespace {

using support::Fd;

// Writes n bytes at p.
void write_all(int fd, const char* p, size_t n, const std::string& path) {
  support::write_all(fd, std::span(reinterpret_cast<const uint8_t*>(p), n), path);
}

// The log lies beside the target, so targets of one folder share one log: /site/img/ap.bin gives
// /site/img/ plus kSyncLogName.
std::string sync_log_path(const std::string& target_file) {
  return pp::normpath(pp::join(pp::dirname(target_file), kSyncLogName));
}

// The sync log opened for appending, as every name a step writes: walked
// whole, in a folder a run can use, only a plain file of its own (a pipe, a
// device or another name of a site file is never opened through). Throws
// OSError.
Fd open_sync_log(const std::string& log_path) {
  // The name is judged before the open, so that an unusable file is not touched, and the open
  // descriptor is judged again, since the name may have come to mean another file in between.
  if (auto why = support::site_area::UnusableLog(log_path)) throw support::OSError(EEXIST, *why);
  // O_NONBLOCK keeps the open from hanging on a pipe that has no reader. O_APPEND puts each write
  // at the current end, also after the log has been emptied.
  Fd fd = support::open_walked(log_path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0644);
  if (auto why = support::site_area::UnusableLog(fd.get(), log_path)) throw support::OSError(EEXIST, *why);
  return fd;
}

// The same file by identity; a path that cannot be examined is an error.
bool same_file(const std::string& a, const std::string& b) {
  // stat follows links, so a symbolic link and the file it leads to count as the same, as do two
  // hard links. Comparing path texts would miss both.
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0) throw SameFileError(errno, "same-file test: " + a);
  if (::stat(b.c_str(), &sb) != 0) throw SameFileError(errno, "same-file test: " + b);
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The summary name: the last component without its extension.
std::string short_name(const std::string& path) { return pp::splitext(pp::basename(path)).first; }

// Refuses a target that is the source itself, or a directory. The copy
// replaces whatever else stands under the name whole.
int64_t prepare_target(const std::string& src, const std::string& tgt) {
  struct stat ts {}, ss {};
  // A target that stat cannot reach passes, which is the normal case of a first copy; a dangling
  // link passes here too.
  if (::stat(tgt.c_str(), &ts) != 0) return 0;
  // Device and inode are compared because the source may be reached under another name, through a
  // link for instance.
  if (S_ISREG(ts.st_mode) && ::stat(src.c_str(), &ss) == 0 && ss.st_dev == ts.st_dev && ss.st_ino == ts.st_ino) {
    vlog()->logError(fmt("PkgSyncOneBin src_file %s is target_file %s, not synced", src, tgt));
    return tessary::FileCheckErr;
  }
  if (S_ISDIR(ts.st_mode)) {
    vlog()->logError(fmt("PkgSyncOneBin remove %s except before sync", tgt));
    return tessary::FileCheckErr;
  }
  return 0;
}

}  // namespace

// ---- sync log and single-image copy --------------------------------------------

int64_t CVantrel::PkgTgtSyncRecFileStart(const Configuration& args, const std::string& target_file) {
  // Writes the header block (time, information file, extraction folder) that precedes a copy's two
  // lines. PkgGenTgtSyncRecFile calls this for each copy, so one run writes a header per copy, not
  // one per run.
  std::string log_path = sync_log_path(target_file);
  try {
    Fd fd = open_sync_log(log_path);
    struct stat st {};
    // A log of exactly 8192 bytes counts as oversized, one of 8191 does not. If fstat fails the
    // log is taken as small and only appended to.
    bool oversized = ::fstat(fd.get(), &st) == 0 && st.st_size >= kSyncLogLimit;
    // The flag is 0 only until the first header of a run is written, so later copies cannot wipe
    // the lines this run has already logged.
    if (oversized && syncrec_file_start == 0 && ::ftruncate(fd.get(), 0) != 0)
      support::throw_os_error(errno, log_path);
    std::string head = local_time_text(now_seconds()) + "\r\n" + "ImageInfo:" + args.arg_chk_info_path + "\r\n" +
                       "ExtractDir:" + args.pkg_extract_dir + "\r\n";
    write_all(fd.get(), head.data(), head.size(), log_path);
    support::close_checked(fd, log_path);
  } catch (const std::exception& e) {
    vlog()->logError(fmt("PkgTgtSyncRecFileStart except, sync_rec_file %s ", log_path));
    vlog()->logError(fmt("PkgTgtSyncRecFileStart sync_rec_file not written, %s", e.what()));
    print_trace(e);
    return tessary::FileCheckErr;
  }
  // Set only after the header was written and closed; after a failure the next copy may still
  // empty an oversized log.
  syncrec_file_start = 1;
  return 0;
}

int64_t CVantrel::PkgGenTgtSyncRecFile(const Configuration& args, const std::string& src_file, const std::string& target_file) {
  std::string log_path = sync_log_path(target_file);
  // The result is ignored on purpose of the flow: the two lines below are still tried when the
  // header could not be written, and the log is opened afresh for them.
  PkgTgtSyncRecFileStart(args, target_file);
  try {
    Fd fd = open_sync_log(log_path);
    std::string lines = "SYNC SRC: " + src_file + "\r\n" + "SYNC TGT: " + target_file + "\r\n";
    write_all(fd.get(), lines.data(), lines.size(), log_path);
    support::close_checked(fd, log_path);
  } catch (const std::exception& e) {
    vlog()->logError(fmt("PkgGenTgtSyncRecFile except, sync_rec_file %s ", log_path));
    vlog()->logError(fmt("PkgGenTgtSyncRecFile sync_rec_file not written, %s", e.what()));
    return tessary::FileCheckErr;
  }
  return 0;
}

int64_t CVantrel::PkgSyncOneBin(const Args& args, const std::string& src_file, const std::string& target_file) {
  return PkgSyncOneBinFor(args, src_file, target_file, nullptr);
}

// Runs the checks from cheap to specific: source, target folder, the walked target, then identity
// and directory. Nothing is written here, so PkgSyncCopies can judge a whole set before it changes
// anything.
int64_t CVantrel::PkgSyncOneBinChk(const Args& args, const std::string& src_file, const std::string& target_file,
                                   const char* section, std::optional<support::WalkedName>& walked) {
  // Cleared first, so that an early return cannot leave the walk of another target in the caller's
  // slot.
  walked.reset();
  if (!support::is_regular_file(src_file)) {
    vlog()->logError(fmt("PkgSyncOneBin copy fail, %s not exist ", src_file));
    return tessary::FileNotExistErr;
  }
  if (auto why = run_area::Unusable(pp::dirname(target_file)))
    return refuse(fmt("PkgSyncOneBin target_file %s not synced, %s", target_file, *why), tessary::FileCheckErr);
  // the target walked once, as the copy is put at it: the file judged is the file replaced
  try {
    try {
      walked = support::walk_name(target_file, support::LastLink::Keep);
    } catch (const support::OSError& e) {
      // ENOENT leaves `walked` empty, and RefuseTarget then gets a null walk. PkgSyncCopies walks
      // such a target again once its folder exists. Other errors go to the outer handler and
      // refuse the copy.
      if (e.error_number != ENOENT) throw;  // a folder on the way not made yet: nothing stands there
    }
    if (int64_t ret = RefuseTarget(args, "PkgSyncOneBin", target_file, walked ? &*walked : nullptr, section, src_file);
        ret != 0)
      return ret;
  } catch (const support::OSError& e) {
    return refuse(fmt("PkgSyncOneBin target_file %s not synced, %s", target_file, e.what()), tessary::FileCheckErr);
  }
  return prepare_target(src_file, target_file);
}

int64_t CVantrel::PkgSyncOneBinFor(const Args& args, const std::string& src_file, const std::string& target_file,
                                   const char* section) {
  SyncPlan plan;
  // The last field marks this as no image, so a single copy may be an empty file and is not
  // reported to the ledger as a placed image.
  plan.copies.push_back({src_file, target_file, section, false});
  return PkgSyncCopies(args, plan);
}

std::string CVantrel::PkgGetExtImgPath(const Configuration& args, const CPkgImageItem& img) const {
  return pp::normpath(pp::join(args.pkg_extract_dir, img.GetFileName()));
}

std::string CVantrel::GetTgtImgAbsFile(const std::string& regen_full_tgtdir, const std::string& fname) const {
  return pp::resolve(regen_full_tgtdir, fname);
}

// ---- the copies of a sync run --------------------------------------------------

namespace {

// A copy's target folder, made when missing; false after the error lines.
bool make_target_dir(const std::string& src, const std::string& tgt) {
  const std::string dir = pp::dirname(tgt);
  // A bare file name has an empty folder part, meaning the current folder, and there is nothing to
  // make.
  if (dir.empty() || support::is_directory(dir)) return true;
  try {
    support::make_dirs(pp::to_native(dir));
    return true;
  } catch (const std::exception&) {
    vlog()->logError(fmt("PkgSyncOneBin mkdir %s except before sync", dir));
    vlog()->logError(fmt("PkgSyncOneBin src_file %s ", src));
    vlog()->logError(fmt("PkgSyncOneBin target_file %s", tgt));
    return false;
  }
}

// A copy of the set that could not be made: why, and the way out.
int64_t copy_failed(const std::string& tgt, const std::exception& e) {
  vlog()->logCritical(fmt("PkgSyncOneBin:[A exception error occurred: %s]", e.what()));
  const auto* os = dynamic_cast<const support::OSError*>(&e);
  // A full disk and an exhausted quota are told apart from other causes, because the advice in the
  // error line depends on it. An exception that is no OSError counts as not full.
  const bool full = os && (os->error_number == ENOSPC || os->error_number == EDQUOT);
  vlog()->logError(fmt("PkgSyncOneBin target_file %s not synced: no file of the sync set was replaced, the site "
                       "keeps its images; %s, and run again",
                       tgt, write_way_out(full)));
  return tessary::FileCheckErr;
}

}  // namespace

// Works in strict phases: judge all, make folders, stage all, commit, run the plan's tests, keep,
// then record. A new step that can refuse belongs before Commit, or in `then`, where a nonzero
// result restores the old files. An empty plan passes through and gives 0.
int64_t CVantrel::PkgSyncCopies(const Args& args, const SyncPlan& plan) {
  const std::vector<SyncCopy>& copies = plan.copies;
  // Entry i belongs to copies[i]. It stays empty when the target's folder did not exist at the
  // time of judgement.
  std::vector<std::optional<support::WalkedName>> judged(copies.size());
  for (size_t i = 0; i < copies.size(); ++i) {
    const SyncCopy& c = copies[i];
    if (int64_t ret = PkgSyncOneBinChk(args, c.src, c.tgt, c.section, judged[i]); ret != 0) return ret;
    // Only copies marked as images are held to this; data files may be empty.
    if (c.image && support::file_size(c.src) == 0)
      return refuse(fmt("PkgSyncOneBin src_file %s is empty (0 bytes), an image that cannot be burned, not synced",
                        c.src),
                    tessary::ImageSizeErr);
  }
  // Folders are made only after every copy was accepted, so a refused set does not leave new
  // folders behind. Staging needs them, since it puts the new files beside their targets.
  for (const SyncCopy& c : copies)
    if (!make_target_dir(c.src, c.tgt)) return tessary::FileCheckErr;
  // Its intent record stands beside config.ini too, where a load looks.
  std::vector<std::string> record_dirs;
  if (auto top = quillet::GetTopCfgDir()) record_dirs.push_back(*top);
  run_record::CopySet set(record_dirs);
  // Names the copy being staged for the error line. It is null during Commit, where a failure
  // concerns the set and not one target.
  const SyncCopy* at = nullptr;
  try {
    for (size_t i = 0; i < copies.size(); ++i) {
      at = &copies[i];
      // a folder made since the judgement: its name stands free
      if (!judged[i]) {
        judged[i] = support::walk_name(at->tgt, support::LastLink::Keep);
        // The name was free when judged, so a file found now appeared afterwards and was never
        // checked. Staging over it would replace a file nobody judged.
        if (judged[i]->found) throw support::OSError(EEXIST, at->tgt);
      }
      set.Stage(*judged[i], at->src);
    }
    at = nullptr;
    set.Commit();
  } catch (const std::exception& e) {
    return copy_failed(at ? at->tgt : std::string("of the set"), e);
  }
  // The set's own tests run with every copy in place; one that fails puts
  // the old files back.
  for (const auto& then : plan.then)
    if (int64_t ret = then(); ret != 0) {
      set.Restore();
      return ret;
    }
  // From here on the new files are final, so the ledger and the sync logs name only copies that
  // stayed in place.
  set.Keep();
  const std::shared_ptr<RunLedger> ledger = RunLedger::Of(args);
  for (const SyncCopy& c : copies) {
    ledger->wrote(c.tgt);
    if (c.image) ledger->placed_images();
    // The result is not looked at: a sync log that cannot be written does not fail a sync whose
    // images are already in place.
    PkgGenTgtSyncRecFile(args, c.src, c.tgt);
  }
  return 0;
}

// ---- regen mode: resident and package flexible images --------------------------

int64_t CVantrel::PkgPlanFamily(const Configuration& args, const char* op, const char* cfg_name,
                                const std::vector<ItemPtr>& items, const std::vector<std::string>& cfgs,
                                SyncPlan& plan) {
  // Callers must pass at least as many items as configured paths, because the loop runs over cfgs
  // and indexes items with the same i. Both callers compare the counts first.
  std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  for (size_t i = 0; i < cfgs.size(); ++i) {
    const CPkgImageItem& item = *items[i];
    if (item.valid != 1) {
      vlog()->logDebug(fmt("%s %d valid stat not match", op, i));
      return tessary::FileCheckErr;
    }
    // With section and image left at their defaults this is a copy outside draw mode, and its
    // source must not be empty.
    plan.copies.push_back({PkgGetExtImgPath(args, item), cfgs[i]});
    // Folder, file name and configured path are captured by value, since the test runs from
    // PkgSyncCopies after this function has returned. `op` and `cfg_name` are kept as bare
    // pointers, so they must be texts that live on, such as literals.
    plan.then.push_back([this, op, cfg_name, i, dir, file = item.GetFileName(), cfg = cfgs[i]]() -> int64_t {
      std::string p = GetTgtImgAbsFile(dir, file);
      // The test has to wait until the copies are in place, because same_file throws when either
      // path is missing. It proves that the configured path is the package's file name in the
      // product's folder.
      if (!same_file(p, cfg)) {
        vlog()->log(fmt("%s pkgload_tgt_img_name %s", op, p));
        vlog()->log(fmt("%s  %s %s", op, cfg_name, cfg));
        vlog()->logError(fmt("%s path not equal", op));
        return tessary::FileCheckErr;
      }
      // For i = 0 and a configured path ending in /rom_a.bin the entry is "[0]rom_a ".
      AppendChkRstSyncBins(fmt("[%d]%s ", i, short_name(cfg)));
      return 0;
    });
  }
  return 0;
}

namespace {

// The file paths of a list of configured image records.
template <class List>
std::vector<std::string> cfg_paths(const List& list) {
  std::vector<std::string> out;
  // An unset path becomes an empty text instead of being dropped, so position i still matches item
  // i and the count stays right.
  for (const auto& e : list) out.push_back(e->filepath.value_or(""));
  return out;
}

}  // namespace

int64_t CVantrel::PkgPlanResImgRgMd(const Configuration& args, SyncPlan& plan) {
  const auto& items = pkginfo->apnd_resimg_list;
  int64_t n = static_cast<int64_t>(items.size());
  // Added ahead of the family's tests, so the total stands before the single entries in the
  // summary.
  plan.then.push_back([this, n]() -> int64_t {
    AppendChkRstSyncBins(fmt("ApndRes Total[%d]-> ", n));
    return 0;
  });
  auto cfgs = cfg_paths(args.appended_resimg_list);
  // Items and configured paths are paired by position, so three package images against two paths
  // cannot be matched and the plan is refused.
  if (static_cast<int64_t>(cfgs.size()) != n) {
    vlog()->log(fmt("PkgSyncBurnResImgRgMd apnd_resimg_valid_num %d", n));
    vlog()->log(fmt("PkgSyncBurnResImgRgMd  resimg_cfg_valid_num %s", cfgs.size()));
    vlog()->logError("PkgSyncBurnResImgRgMd res img num not equal");
    return tessary::FileCheckErr;
  }
  return PkgPlanFamily(args, "PkgSyncBurnResImgRgMd", "tgt_resimg_cfg_name", items, cfgs, plan);
}

int64_t CVantrel::PkgPlanPkgFlxsRgMd(const Configuration& args, SyncPlan& plan) {
  const auto& items = pkginfo->pkgflx_img_list;
  // The valid count, not the list's size, decides here: the list may hold more entries than are
  // valid, and those beyond the count are not copied.
  int64_t n = pkginfo->get_valid_pkgflx_imgs_num();
  plan.then.push_back([this, n]() -> int64_t {
    AppendChkRstSyncBins(fmt("PkgFlxs Total[%d]-> ", n));
    return 0;
  });
  // Together with the equality test below, this keeps every index used by PkgPlanFamily inside the
  // item list.
  if (n < 0 || n > static_cast<int64_t>(items.size())) {
    vlog()->logError(fmt("PkgSyncBurnPkgFlxsRgMd pkgflx_imgs_valid_num %d over range", n));
    return tessary::FileCheckErr;
  }
  auto cfgs = cfg_paths(args.pkgflx_list);
  if (static_cast<int64_t>(cfgs.size()) != n) {
    vlog()->log(fmt("PkgSyncBurnPkgFlxsRgMd pkgflx_imgs_valid_num %d", n));
    vlog()->log(fmt("PkgSyncBurnPkgFlxsRgMd  tgt_pkgflx_cfg_num %s", cfgs.size()));
    vlog()->logError("PkgSyncBurnPkgFlxsRgMd pkgflx_imgs_valid_num not equal");
    return tessary::FileCheckErr;
  }
  return PkgPlanFamily(args, "PkgSyncBurnPkgFlxsRgMd", "tgt_pkgflx_cfg_name", items, cfgs, plan);
}

// Syncs this family as a set of its own. Unlike the full runs it resets neither the summary nor
// the sync-log flag, so its entries add to what is there.
int64_t CVantrel::PkgSyncBurnResImgRgMd(const Args& args) {
  SyncPlan plan;
  if (int64_t ret = PkgPlanResImgRgMd(args, plan); ret != 0) return ret;
  return PkgSyncCopies(args, plan);
}

int64_t CVantrel::PkgSyncBurnPkgFlxsRgMd(const Args& args) {
  SyncPlan plan;
  if (int64_t ret = PkgPlanPkgFlxsRgMd(args, plan); ret != 0) return ret;
  return PkgSyncCopies(args, plan);
}

// ---- XPKGD images --------------------------------------------------------------

int64_t CVantrel::PkgSyncXPKGDLpCmn(const Args& args) {
  const auto& items = pkginfo->xpkgd_img_list;
  int64_t n = pkginfo->get_valid_xpkgd_imgs_num();
  // Entered at once, not through `then`, so the total is in the summary even if the sync fails
  // later.
  AppendChkRstSyncBins(fmt("XPKGD Total[%d]-> ", n));
  if (n < 0 || n > static_cast<int64_t>(items.size())) {
    vlog()->logError(fmt("PkgSyncXPKGDLpCmn xpkgd_imgs_valid_num %d over range", n));
    return tessary::FileCheckErr;
  }
  std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  SyncPlan plan;
  for (int64_t i = 0; i < n; ++i) {
    const CPkgImageItem& item = *items[i];
    if (item.valid != 1) {
      vlog()->logDebug(fmt("PkgSyncXPKGDLpCmn %d valid stat not match", i));
      return tessary::FileCheckErr;
    }
    // The target is built from the item's own name, not taken from the configuration, so no
    // same-file test is needed afterwards.
    const std::string tgt = GetTgtImgAbsFile(dir, item.GetFileName());
    // Not marked as an image: these files may be empty and do not count as placed images in the
    // ledger.
    plan.copies.push_back({PkgGetExtImgPath(args, item), tgt, nullptr, false});
    plan.then.push_back([this, i, tgt]() -> int64_t {
      AppendChkRstSyncBins(fmt("[%d]%s ", i, short_name(tgt)));
      return 0;
    });
  }
  // config.ini is rewritten from these files next: the next load may refuse it.
  std::vector<std::pair<std::string, std::string>> kept;
  for (const SyncCopy& c : plan.copies) kept.emplace_back(c.tgt, c.src);
  try {
    // Must come before PkgSyncCopies, while the old files still stand under the target names. If
    // they cannot be kept, the run stops with nothing replaced.
    product_rewrite::KeepBefore(kept);
  } catch (const std::exception& e) {
    return refuse(fmt("PkgSyncXPKGDLpCmn the product's files not kept to be put back, %s: nothing was replaced; "
                      "mend the cause and run again",
                      e.what()),
                  tessary::FileCheckErr);
  }
  return PkgSyncCopies(args, plan);
}

// Both resets come first, so the summary holds this run only and the first header may empty an
// oversized log. The summary is logged only on success; after a failure its entries stay in
// pkg_chkresult.
int64_t CVantrel::PkgSyncXPGDCmnMd(const Args& args) {
  PkgTgtSyncRecFileReset();
  ResetChkRstSyncBins();
  const std::string head = "PkgSyncXPGDCmnMd";
  AppendChkRstSyncBins(head);
  if (int64_t ret = PkgSyncXPKGDLpCmn(args); ret != 0) return ret;
  vlog()->logDebug(fmt("PkgSyncXPGDCmnMd %s success", head));
  AppendChkRstSyncBins("success");
  LogChkRstSyncBins();
  return 0;
}

// ---- draw mode -----------------------------------------------------------------

int64_t CVantrel::PkgSyncBinsDrMdCoherentChk(const Request&) const {
  // The draw table below has no row for this image, so a package with a valid one would be drawn
  // only in part. It is refused before anything is planned.
  if (pkginfo->bl2_image->valid == 1) {
    vlog()->logError("PkgSyncBinsDrMdCoherentChk bl2_image valid, err");
    return tessary::ParameterError;
  }
  return 0;
}

int64_t CVantrel::PkgSyncBurnBinsDrMd(const Args& args) {
  PkgTgtSyncRecFileReset();
  ResetChkRstSyncBins();
  AppendChkRstSyncBins("PkgSyncBurnBinsDrMd ");
  if (int64_t ret = PkgSyncBinsDrMdCoherentChk(args); ret != 0) {
    vlog()->logError("PkgSyncBurnBinsDrMd PkgSyncBinsDrMdCoherentChk failed");
    return ret;
  }
  struct Row {
    int64_t skip;
    const CPkgImageItem* item;
    const std::string* cfg;
    const char* section;
    const char* entry;
  };
  // Each image only over its own section's configured file; an image the
  // configuration skips is neither checked (PkgChkDrMdPlaces) nor drawn.
  const Row all[] = {{args.blskip, pkginfo->bl_image.get(), &args.bl_biname, "bootloader", "BL "},
                     {args.sysskip, pkginfo->ap_image.get(), &args.sys_biname, "system", "AP "},
                     {args.cp_sysskip, pkginfo->cp_image.get(), &args.cp_sys_biname, "cp_system", "CP "}};
  SyncPlan plan;
  for (const Row& r : all) {
    // If every row is skipped or invalid the plan is empty, and the run still ends with "success".
    if (r.skip != 0 || r.item->valid != 1) continue;
    plan.copies.push_back({PkgGetExtImgPath(args, *r.item), *r.cfg, r.section});
    plan.then.push_back([this, entry = r.entry]() -> int64_t {
      AppendChkRstSyncBins(entry);
      return 0;
    });
  }
  if (int64_t ret = PkgSyncCopies(args, plan); ret != 0) return ret;
  AppendChkRstSyncBins("success");
  LogChkRstSyncBins();
  return 0;
}

// ---- regen mode: main images ---------------------------------------------------

int64_t CVantrel::PkgSyncBurnBinsRgMd(const Args& args) {
  PkgTgtSyncRecFileReset();
  ResetChkRstSyncBins();
  AppendChkRstSyncBins("PkgSyncBurnBinsRgMd ");
  // The folder is made before the plan is built, so it can remain even when a later count check
  // refuses the run.
  std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  if (dir.empty() || !support::path_exists(dir)) {
    try {
      support::make_dirs(pp::to_native(dir));
      vlog()->log(fmt("PkgSyncBurnBinsRgMd mkdir %s suc", dir));
    } catch (const std::exception&) {
      vlog()->logError(fmt("PkgSyncBurnBinsRgMd mkdir %s except", dir));
      return tessary::FileCheckErr;
    }
  }
  struct Row {
    const CPkgImageItem* item;
    const std::string* cfg;
    const char* cfg_tag;
    const char* entry;
  };
  // Unlike the draw table, this one includes the second bootloader and has no skip flags: each
  // valid image of the package is copied.
  const Row all[] = {{pkginfo->bl_image.get(), &args.bl_biname, "bl_biname", "BL "},
                     {pkginfo->bl2_image.get(), &args.bl2_biname, "bl2_biname", "BL2 "},
                     {pkginfo->ap_image.get(), &args.sys_biname, "sys_biname", "AP "},
                     {pkginfo->cp_image.get(), &args.cp_sys_biname, "cp_sys_biname", "CP "}};
  // The main images and the two families are one set: put in place whole.
  SyncPlan plan;
  for (const Row& r : all) {
    if (r.item->valid != 1) continue;
    plan.copies.push_back({PkgGetExtImgPath(args, *r.item), *r.cfg});
    // The row is captured by reference, which holds only because `all` outlives the PkgSyncCopies
    // call in this function. A plan handed out of here would need copies.
    plan.then.push_back([this, &r, dir]() -> int64_t {
      std::string tgt = GetTgtImgAbsFile(dir, r.item->GetFileName());
      if (!same_file(tgt, *r.cfg)) {
        vlog()->log(fmt("PkgSyncBurnBinsRgMd tgt_img_name %s", tgt));
        vlog()->log(fmt("PkgSyncBurnBinsRgMd  %s %s", r.cfg_tag, *r.cfg));
        vlog()->logError("PkgSyncBurnBinsRgMd path not equal");
        return tessary::FileCheckErr;
      }
      AppendChkRstSyncBins(r.entry);
      return 0;
    });
  }
  // Both families are planned before the first copy, so a count mismatch in either one stops the
  // main images too. The order of these calls puts their summary entries after those of the main
  // images.
  if (int64_t ret = PkgPlanResImgRgMd(args, plan); ret != 0) return ret;
  if (int64_t ret = PkgPlanPkgFlxsRgMd(args, plan); ret != 0) return ret;
  if (int64_t ret = PkgSyncCopies(args, plan); ret != 0) return ret;
  AppendChkRstSyncBins("success");
  LogChkRstSyncBins();
  return 0;
}

}  // namespace vantrel
