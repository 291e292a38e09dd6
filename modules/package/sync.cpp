// Target synchronisation: the single-image copy with its sync log, and the
// draw-mode, regen-mode and XPKGD sync runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/tessary.h"
#include "package/run_area.h"
#include "package/run_ledger.h"
#include "package/run_record.h"
#include "package/vlog.h"
#include "support/errors.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/pypath.h"
#include "support/site_area.h"
#include "support/host_containers.h"

namespace vantrel {

namespace pp = support::pypath;

namespace {

using support::Fd;

// Writes n bytes at p.
void write_all(int fd, const char* p, size_t n, const std::string& path) {
  support::write_all(fd, std::span(reinterpret_cast<const uint8_t*>(p), n), path);
}

std::string sync_log_path(const std::string& target_file) {
  return pp::normpath(pp::join(pp::dirname(target_file), kSyncLogName));
}

// The sync log opened for appending, as every name a step writes: in a
// folder a run can use, only a plain file of its own (a pipe, a device or
// another name of a site file is never opened through). Throws OSError.
Fd open_sync_log(const std::string& log_path) {
  if (auto why = support::site_area::UnusableLog(log_path)) throw support::OSError(EEXIST, *why);
  Fd fd(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (fd.get() < 0) support::throw_os_error(errno, log_path);
  if (auto why = support::site_area::UnusableLog(fd.get(), log_path)) throw support::OSError(EEXIST, *why);
  return fd;
}

// The same file by identity; a path that cannot be examined is an error.
bool same_file(const std::string& a, const std::string& b) {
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
  if (::stat(tgt.c_str(), &ts) != 0) return 0;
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

void copy_to_new_file(const std::string& src, const std::string& tgt) {
  struct stat ss {}, ts {};
  if (::stat(src.c_str(), &ss) == 0 && ::stat(tgt.c_str(), &ts) == 0) {
    if (ts.st_dev == ss.st_dev && ts.st_ino == ss.st_ino) support::throw_os_error(EINVAL, tgt);
    if (S_ISDIR(ts.st_mode)) support::throw_os_error(EISDIR, tgt);
  }
  run_record::Stage(tgt, src);
  run_record::Put(tgt);
}

// ---- sync log and single-image copy --------------------------------------------

int64_t CVantrel::PkgTgtSyncRecFileStart(const Args& args, const std::string& target_file) {
  std::string log_path = sync_log_path(target_file);
  try {
    Fd fd = open_sync_log(log_path);
    struct stat st {};
    bool oversized = ::fstat(fd.get(), &st) == 0 && st.st_size >= kSyncLogLimit;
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
  syncrec_file_start = 1;
  return 0;
}

int64_t CVantrel::PkgGenTgtSyncRecFile(const Args& args, const std::string& src_file, const std::string& target_file) {
  std::string log_path = sync_log_path(target_file);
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

int64_t CVantrel::PkgSyncOneBinChk(const Args& args, const std::string& src_file, const std::string& target_file,
                                   const char* section) {
  if (!support::is_regular_file(src_file)) {
    vlog()->logError(fmt("PkgSyncOneBin copy fail, %s not exist ", src_file));
    return tessary::FileNotExistErr;
  }
  if (auto why = run_area::Unusable(pp::dirname(target_file)))
    return refuse(fmt("PkgSyncOneBin target_file %s not synced, %s", target_file, *why), tessary::FileCheckErr);
  if (int64_t ret = RefuseTarget(args, "PkgSyncOneBin", target_file, section, src_file); ret != 0) return ret;
  return prepare_target(src_file, target_file);
}

int64_t CVantrel::PkgSyncOneBinFor(const Args& args, const std::string& src_file, const std::string& target_file,
                                   const char* section) {
  // The source and the target are checked before the target is touched.
  if (int64_t ret = PkgSyncOneBinChk(args, src_file, target_file, section); ret != 0) return ret;
  std::string dir = pp::dirname(target_file);
  if (!dir.empty() && !support::is_directory(dir)) {
    try {
      support::make_dirs(pp::to_native(dir));
    } catch (const std::exception&) {
      vlog()->logError(fmt("PkgSyncOneBin mkdir %s except before sync", dir));
      vlog()->logError(fmt("PkgSyncOneBin src_file %s ", src_file));
      vlog()->logError(fmt("PkgSyncOneBin target_file %s", target_file));
      return tessary::FileCheckErr;
    }
  }
  try {
    copy_to_new_file(src_file, target_file);
  } catch (const std::exception& e) {
    vlog()->logCritical(fmt("PkgSyncOneBin:[A exception error occurred: %s]", e.what()));
    return tessary::FileCheckErr;
  }
  RunLedger::Of(args)->wrote(target_file);
  PkgGenTgtSyncRecFile(args, src_file, target_file);
  return 0;
}

std::string CVantrel::PkgGetExtImgPath(const Args& args, const CPkgImageItem& img) const {
  return pp::normpath(pp::join(args.pkg_extract_dir, img.GetFileName()));
}

std::string CVantrel::GetTgtImgAbsFile(const std::string& regen_full_tgtdir, const std::string& fname) const {
  return pp::resolve(regen_full_tgtdir, fname);
}

// ---- the copies of a sync run --------------------------------------------------

int64_t CVantrel::PkgSyncCopies(const Args& args, const std::vector<SyncCopy>& copies,
                                const std::function<int64_t(size_t)>& after) {
  for (const SyncCopy& c : copies) {
    if (int64_t ret = PkgSyncOneBinChk(args, c.src, c.tgt, c.section); ret != 0) return ret;
    if (c.image && support::file_size(c.src) == 0)
      return refuse(fmt("PkgSyncOneBin src_file %s is empty (0 bytes), an image that cannot be burned, not synced",
                        c.src),
                    tessary::ImageSizeErr);
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    if (int64_t ret = PkgSyncOneBinFor(args, copies[i].src, copies[i].tgt, copies[i].section); ret != 0) return ret;
    if (int64_t ret = after(i); ret != 0) return ret;
  }
  return 0;
}

// ---- regen mode: resident and package flexible images --------------------------

int64_t CVantrel::PkgSyncFamily(const Args& args, const char* op, const char* cfg_name,
                                const std::vector<ItemPtr>& items, const std::vector<std::string>& cfgs) {
  std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  std::vector<SyncCopy> copies;
  for (size_t i = 0; i < cfgs.size(); ++i) {
    const CPkgImageItem& item = *items[i];
    if (item.valid != 1) {
      vlog()->logDebug(fmt("%s %d valid stat not match", op, i));
      return tessary::FileCheckErr;
    }
    copies.push_back({PkgGetExtImgPath(args, item), cfgs[i]});
  }
  return PkgSyncCopies(args, copies, [&](size_t i) -> int64_t {
    std::string p = GetTgtImgAbsFile(dir, items[i]->GetFileName());
    if (!same_file(p, cfgs[i])) {
      vlog()->log(fmt("%s pkgload_tgt_img_name %s", op, p));
      vlog()->log(fmt("%s  %s %s", op, cfg_name, cfgs[i]));
      vlog()->logError(fmt("%s path not equal", op));
      return tessary::FileCheckErr;
    }
    AppendChkRstSyncBins(fmt("[%d]%s ", i, short_name(cfgs[i])));
    return 0;
  });
}

namespace {

template <typename T>
std::vector<std::string> cfg_paths(const support::RecordList<T>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.filepath.value_or(""));
  return out;
}

}  // namespace

int64_t CVantrel::PkgSyncBurnResImgRgMd(const Args& args) {
  const auto& items = pkginfo->apnd_resimg_list;
  int64_t n = static_cast<int64_t>(items.size());
  AppendChkRstSyncBins(fmt("ApndRes Total[%d]-> ", n));
  auto cfgs = cfg_paths(args.appended_resimg_list);
  if (static_cast<int64_t>(cfgs.size()) != n) {
    vlog()->log(fmt("PkgSyncBurnResImgRgMd apnd_resimg_valid_num %d", n));
    vlog()->log(fmt("PkgSyncBurnResImgRgMd  resimg_cfg_valid_num %s", cfgs.size()));
    vlog()->logError("PkgSyncBurnResImgRgMd res img num not equal");
    return tessary::FileCheckErr;
  }
  return PkgSyncFamily(args, "PkgSyncBurnResImgRgMd", "tgt_resimg_cfg_name", items, cfgs);
}

int64_t CVantrel::PkgSyncBurnPkgFlxsRgMd(const Args& args) {
  const auto& items = pkginfo->pkgflx_img_list;
  int64_t n = pkginfo->get_valid_pkgflx_imgs_num();
  AppendChkRstSyncBins(fmt("PkgFlxs Total[%d]-> ", n));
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
  return PkgSyncFamily(args, "PkgSyncBurnPkgFlxsRgMd", "tgt_pkgflx_cfg_name", items, cfgs);
}

// ---- XPKGD images --------------------------------------------------------------

int64_t CVantrel::PkgSyncXPKGDLpCmn(const Args& args) {
  const auto& items = pkginfo->xpkgd_img_list;
  int64_t n = pkginfo->get_valid_xpkgd_imgs_num();
  AppendChkRstSyncBins(fmt("XPKGD Total[%d]-> ", n));
  if (n < 0 || n > static_cast<int64_t>(items.size())) {
    vlog()->logError(fmt("PkgSyncXPKGDLpCmn xpkgd_imgs_valid_num %d over range", n));
    return tessary::FileCheckErr;
  }
  std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  std::vector<SyncCopy> copies;
  for (int64_t i = 0; i < n; ++i) {
    const CPkgImageItem& item = *items[i];
    if (item.valid != 1) {
      vlog()->logDebug(fmt("PkgSyncXPKGDLpCmn %d valid stat not match", i));
      return tessary::FileCheckErr;
    }
    copies.push_back({PkgGetExtImgPath(args, item), GetTgtImgAbsFile(dir, item.GetFileName()), nullptr, false});
  }
  return PkgSyncCopies(args, copies, [&](size_t i) -> int64_t {
    AppendChkRstSyncBins(fmt("[%d]%s ", i, short_name(copies[i].tgt)));
    return 0;
  });
}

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

int64_t CVantrel::PkgSyncBinsDrMdCoherentChk(const Args&) const {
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
  std::vector<const Row*> taken;
  std::vector<SyncCopy> copies;
  for (const Row& r : all) {
    if (r.skip != 0 || r.item->valid != 1) continue;
    taken.push_back(&r);
    copies.push_back({PkgGetExtImgPath(args, *r.item), *r.cfg, r.section});
  }
  if (int64_t ret = PkgSyncCopies(args, copies, [&](size_t i) -> int64_t {
        AppendChkRstSyncBins(taken[i]->entry);
        return 0;
      });
      ret != 0)
    return ret;
  AppendChkRstSyncBins("success");
  LogChkRstSyncBins();
  return 0;
}

// ---- regen mode: main images ---------------------------------------------------

int64_t CVantrel::PkgSyncBurnBinsRgMd(const Args& args) {
  PkgTgtSyncRecFileReset();
  ResetChkRstSyncBins();
  AppendChkRstSyncBins("PkgSyncBurnBinsRgMd ");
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
  const Row all[] = {{pkginfo->bl_image.get(), &args.bl_biname, "bl_biname", "BL "},
                     {pkginfo->bl2_image.get(), &args.bl2_biname, "bl2_biname", "BL2 "},
                     {pkginfo->ap_image.get(), &args.sys_biname, "sys_biname", "AP "},
                     {pkginfo->cp_image.get(), &args.cp_sys_biname, "cp_sys_biname", "CP "}};
  std::vector<const Row*> taken;
  std::vector<SyncCopy> copies;
  for (const Row& r : all) {
    if (r.item->valid != 1) continue;
    taken.push_back(&r);
    copies.push_back({PkgGetExtImgPath(args, *r.item), *r.cfg});
  }
  if (int64_t ret = PkgSyncCopies(args, copies, [&](size_t i) -> int64_t {
        const Row& r = *taken[i];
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
      ret != 0)
    return ret;
  if (int64_t ret = PkgSyncBurnResImgRgMd(args); ret != 0) return ret;
  if (int64_t ret = PkgSyncBurnPkgFlxsRgMd(args); ret != 0) return ret;
  AppendChkRstSyncBins("success");
  LogChkRstSyncBins();
  return 0;
}

}  // namespace vantrel
