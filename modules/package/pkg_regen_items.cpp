// The regenerated configuration items of the package's images: each image
// described by its path in the regeneration target folder and its burn
// offset; then the step's copies, made once every image is checked.
#include "common/sallow.h"
#include "common/tessary.h"
#include "package/vlog.h"
#include "product/corrand.h"
#include "product/loader_sections.h"
#include "support/errors.h"
#include "support/files.h"

namespace vantrel {
namespace {

using corrand::PkgRgCfgItem;

corrand::PkgRgCfgInfo& items(const Request& args) {
  // The reference reaches into the run controller's own object, so what is appended lasts beyond
  // the call and is not undone here when a later image fails.
  return *args.SynCtl().pkg_rgcfginfo;
}

std::string hex_text(int64_t v) { return fmt("0x%x", v); }

int64_t burn_addr(const CPkgImageItem& item) {
  // A missing address ends in an exception, not in an error code like the other checks here, so a
  // valid image without one leaves the calling step through a throw.
  if (!item.addr) throw support::TypeError("package image " + item.GetFileName() + " has no burn address");
  return *item.addr;
}

bool in_flash(int64_t id) { return id == tessary::StorIdApFlash || id == tessary::StorIdCpFlash; }

// The image lies wholly inside AP flash or CP flash of the windows the
// record configures: its storage id, else nothing after the two error texts
// of `op`.
std::optional<int64_t> flash_window(const tessary::FlashWindowCfg& windows, const char* op, const char* lna_fmt,
                                    const std::string& target, int64_t addr, int64_t size) {
  int64_t id = sallow::GetStorIdFromLNA(windows, addr, size);
  if (in_flash(id)) return id;
  vlog()->logError(fmt("%s, file %s", op, target));
  vlog()->logError(fmt(lna_fmt, addr, size));
  return std::nullopt;
}

// Section names that config.ini gives other meanings: a resident image of
// such a type would overwrite them, and a later package remove them.
bool reserved_section(const std::string& name) { return name.empty() || corrand::IsLoaderSection(name); }

// Each resident type names its own section of config.ini: a type that
// names a fixed section, or one already used, is refused.
int64_t resident_section_free(const char* op, const std::string& section, std::set<std::string>& seen) {
  // The reserved test comes first, so such a name is not put into `seen`. With types RES1, RES2
  // and RES1 the third insert finds its name present and gives ParameterError. The set belongs to
  // one pass over the list: a caller must start with an empty one, or names from an earlier pass
  // would count as duplicates.
  if (reserved_section(section) || !seen.insert(section).second) {
    vlog()->logError(fmt("%s, bindtype %s reserved or duplicated", op, section));
    return tessary::ParameterError;
  }
  return 0;
}

// A resident image lies wholly inside AP flash: the loader takes resident
// images from AP flash only. 0 or ParameterError after `op`'s error lines.
int64_t resident_in_ap_flash(const tessary::FlashWindowCfg& windows, const char* op, const CPkgImageItem& item,
                             const std::string& file, int64_t size) {
  auto id = flash_window(windows, op, "PkgRgApndResBinAndCfg LNA 0x%x Size0x%x not valid", file, burn_addr(item), size);
  if (!id) return tessary::ParameterError;
  if (*id != tessary::StorIdApFlash) {
    vlog()->logError(fmt("%s, resident image %s in %s, only ap_flash can be loaded", op, item.bindtype,
                         sallow::GetStorStrById(*id)));
    return tessary::ParameterError;
  }
  return 0;
}

}  // namespace

// ---- main images ---------------------------------------------------------------

int64_t CVantrel::PkgRgBinAndCfg(const Args& args) {
  auto one = [&](const char* section) {
    int64_t r = PkgRgRESBinAndCfg(args, section);
    if (r != 0) vlog()->logError(fmt("PkgRgBinAndCfg %s fail", section));
    return r;
  };
  if (int64_t r = one("bootloader"); r != 0) return r;
  // The bootld2 image is optional and skipped when the package has no valid one. The bootloader,
  // system and cp_system images are required, since PkgRgRESBinAndCfg refuses an image that is not
  // valid.
  if (pkginfo->bl2_image->valid == 1) {
    vlog()->log(fmt("PkgRgBinAndCfg %s", "bootld2"));
    if (int64_t r = one("bootld2"); r != 0) return r;
  }
  if (int64_t r = one("system"); r != 0) return r;
  if (int64_t r = one("cp_system"); r != 0) return r;
  if (int64_t r = PkgRgApndResBinAndCfg(args); r != 0) return r;
  return PkgRgPkgFlexsBinAndCfg(args);
}

namespace {

struct MainRow {
  const char* section;
  ItemPtr CPkgInfo::*item;
  const char* path_key;
};

// Two rows share the key blpath, which does not clash because each is written under its own
// section. PkgRgMdPlaceImages walks the same table, so a row added here is also checked and copied
// there, while its configuration items need a call in PkgRgBinAndCfg as well.
const MainRow kMainRows[] = {{"bootloader", &CPkgInfo::bl_image, "blpath"},
                             {"bootld2", &CPkgInfo::bl2_image, "blpath"},
                             {"system", &CPkgInfo::ap_image, "syspath"},
                             {"cp_system", &CPkgInfo::cp_image, "cp_syspath"}};

// The regeneration target folder must be named; the copies make it.
int64_t regen_dir_named(const std::string& dir) {
  if (!dir.empty()) return 0;
  vlog()->logError("PkgRgRESBinAndCfg regen_full_tgtdir empty illegal");
  return tessary::PkgRegenPathNotCfgErr;
}

// The file that will stand at the target once the step's copies are made:
// the package's own file when the step copies it there, else the target
// itself, which must then exist. Nullopt after `op`'s error line.
std::optional<std::string> placed_file(const char* op, const std::string& source, const std::string& target,
                                       int64_t copy) {
  const std::string& file = copy == 1 ? source : target;
  if (!support::path_exists(source) || !support::path_exists(file)) {
    vlog()->logError(fmt("%s, file %s not exist", op, support::path_exists(source) ? file : source));
    return std::nullopt;
  }
  return file;
}

}  // namespace

int64_t CVantrel::PkgRgRESBinAndCfg(const Args& args, const std::string& section_x) {
  auto log = vlog();
  // The result is 0 only when the extraction was not updated and the target folder has been
  // checked; otherwise the package's files are to be copied. The resident, flexible and placing
  // steps use the same expression, and these must stay alike: the file measured here has to be the
  // one PkgRgMdPlaceImages later checks by the same choice.
  const int64_t copy = GetExtUpdated() == 1 || GetRgMdExtTgtChked() != 1 ? 1 : 0;
  const MainRow* row = nullptr;
  for (const MainRow& r : kMainRows)
    if (section_x == r.section) row = &r;
  if (!row) {
    log->logError(fmt("PkgRgRESBinAndCfg, section_x %s not valid", section_x));
    return tessary::ParameterError;
  }
  const CPkgImageItem& item = *((*pkginfo).*(row->item));
  if (item.valid != 1) {
    log->logError(fmt("PkgRgRESBinAndCfg, pkgimg %s not exist", section_x));
    return tessary::ParameterError;
  }
  const std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  if (int64_t r = regen_dir_named(dir); r != 0) return r;
  const std::string target = GetTgtImgAbsFile(dir, item.GetFileName());
  items(args).AppendItem(section_x, PkgRgCfgItem(row->path_key, target));
  // The copies come later, so the target may be absent or still hold an older image. Measuring the
  // file that is to stand there makes the range check below apply to the right image.
  const auto placed = placed_file("PkgRgRESBinAndCfg", PkgGetExtImgPath(args, item), target, copy);
  if (!placed) return tessary::FileCheckErr;
  const int64_t size = static_cast<int64_t>(support::file_size(*placed));
  const int64_t addr = burn_addr(item);
  const tessary::FlashWindowCfg windows = sallow::FlashWindowsOf(args);
  auto id = flash_window(windows, "PkgRgRESBinAndCfg", "PkgRgRESBinAndCfg LNA 0x%x, Size 0x%x not valid", target, addr,
                         size);
  if (!id) return tessary::ParameterError;
  // The address is turned into an offset within the flash found above, so the storage id and the
  // window settings must be the ones used for that search. The text is hexadecimal: an offset of
  // 4096 is written as 0x1000.
  items(args).AppendItem(section_x,
                         PkgRgCfgItem("burnaddr", hex_text(sallow::GetOffstFromLNA(windows, *id, addr))));
  const std::string done = fmt("PkgRgRESBinAndCfg %s suc, tgt copy %d", section_x, copy);
  if (copy == 1) log->log(done);
  else log->logDebug(done);
  return 0;
}

// ---- steps shared by the resident and flexible images -------------------------------

namespace {

// Raises the run's flag for a changed target when a copy is due, although the copy itself is made
// later by PkgRgMdPlaceImages. Without a copy the flag is left as it was and the line goes to the
// debug level.
void image_done(const Request& args, const char* op, const std::string& section, int64_t copy) {
  const std::string done = fmt("%s %s suc, tgt copy %d", op, section, copy);
  if (copy == 1) {
    args.tRgMdSynCtl->SetRegenTgtCopyUpdFlag(1);
    vlog()->log(done);
  } else {
    vlog()->logDebug(done);
  }
}

int64_t flash_place(const Configuration& args, const CPkgImageItem& item, const std::string& target, int64_t size,
                    std::string& stor_name, int64_t& offset) {
  const int64_t addr = burn_addr(item);
  const tessary::FlashWindowCfg windows = sallow::FlashWindowsOf(args);
  auto id = flash_window(windows, "PkgRgPkgFlexsBinAndCfg", "PkgRgPkgFlexsBinAndCfg LNA 0x%x Size0x%x not valid",
                         target, addr, size);
  if (!id) return tessary::ParameterError;
  stor_name = sallow::GetStorStrById(*id);
  offset = sallow::GetOffstFromLNA(windows, *id, addr);
  return 0;
}

// An image bound to an external storage: the storage its bind type names
// must be configured, and the whole image must lie inside its range.
int64_t ext_stor_place(const CVantrel& v, const Configuration& args, const CPkgImageItem& item, int64_t idx, int64_t size,
                       std::string& stor_name, int64_t& offset) {
  auto log = vlog();
  const std::string& bt = item.GetBindType();
  // The first six characters of the bind type are dropped: an eight-character type leaves its last
  // two. A type of six or fewer gives an empty suffix; the length test is needed because substr
  // throws when the start lies past the end.
  const std::string suffix = bt.size() > 6 ? bt.substr(6) : std::string();
  const std::string name = v.ConvPrimBindToEFIdOnly(suffix);
  if (name.empty()) {
    // The configuration's list holds only its valid sections and may be
    // shorter than the package's.
    const bool has_cfg = idx < static_cast<int64_t>(args.pkgflx_list.size());
    const std::string cfg_bt = has_cfg ? args.pkgflx_list[static_cast<size_t>(idx)]->bindtype : "(none)";
    log->logError(fmt("PkgChkTgtPkgFlxsRgMd image ConvPrimBindToEFIdOnly prim_bindtype %s failed, bindtype %s",
                      suffix, cfg_bt));
    return tessary::UnknownExtStorError;
  }
  if (v.ChkStorTypeForExtStor(args, name) != 1) {
    log->logError(fmt("PkgRgPkgFlexsBinAndCfg image stor_type_str_fr_prim_bt %s not match any ext stor failed", name));
    return tessary::UnknownExtStorError;
  }
  const int64_t addr = burn_addr(item);
  offset = v.GetExtStorImgOffstFrLNA(args, name, addr);
  // A negative offset is taken as out of range. The area test is left out for size 0, which covers
  // no area; refuse_empty turns an empty regular file away later, before the copies.
  if (offset < 0 || (size > 0 && v.ChkExtStorImgAreaLegal(args, name, addr, size) != 1)) {
    log->logError(fmt("PkgRgPkgFlexsBinAndCfg image stor_type %s, lna_addr 0x%x size 0x%x out of range", name, addr,
                      size));
    return tessary::ParameterError;
  }
  stor_name = name;
  return 0;
}

}  // namespace

// ---- appended resident images ----------------------------------------------------

int64_t CVantrel::PkgRgApndResBinAndCfg(const Args& args) {
  const char* op = "PkgRgApndResBinAndCfg";
  const std::vector<ItemPtr> list = pkginfo->apnd_resimg_list;
  const std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  const int64_t copy = GetExtUpdated() == 1 || GetRgMdExtTgtChked() != 1 ? 1 : 0;
  // Counts valid images, not slots: with slots 0 and 2 valid and slot 1 not, they get indexes 0
  // and 1. It advances after the checks, so the numbers run without gaps.
  int64_t res_idx = 0;
  std::set<std::string> seen;
  for (const ItemPtr& p : list) {
    const CPkgImageItem& item = *p;
    if (item.valid != 1) continue;
    const std::string section = item.bindtype;
    // This comes before the first append because the bind type is itself the section name: a
    // duplicate would otherwise write into the section of an earlier image.
    if (int64_t r = resident_section_free(op, section, seen); r != 0) return r;
    const std::string target = GetTgtImgAbsFile(dir, item.GetFileName());
    items(args).AppendItem(section, PkgRgCfgItem("filepath", target));
    const auto placed = placed_file(op, PkgGetExtImgPath(args, item), target, copy);
    if (!placed) return tessary::FileCheckErr;
    const int64_t size = static_cast<int64_t>(support::file_size(*placed));
    const tessary::FlashWindowCfg windows = sallow::FlashWindowsOf(args);
    if (int64_t r = resident_in_ap_flash(windows, op, item, target, size); r != 0) return r;
    const int64_t offset = sallow::GetOffstFromLNA(windows, tessary::StorIdApFlash, burn_addr(item));
    items(args).AppendItem(section, PkgRgCfgItem("burnaddr", hex_text(offset)));
    items(args).AppendItem(section, PkgRgCfgItem("appended_resident_idx", std::to_string(res_idx++)));
    items(args).AddPkgApndResImgSet(section);
    image_done(args, op, section, copy);
  }
  return 0;
}

// Repeats the section and AP flash checks of PkgRgApndResBinAndCfg but appends and copies nothing
// and takes just the configuration, so it can be run ahead of that step. It measures the package's
// own file whatever the copy choice will be.
int64_t CVantrel::PkgRgApndResPlaceChk(const Configuration& args) {
  const char* op = "PkgRgApndResPlaceChk";
  std::set<std::string> seen;
  for (const ItemPtr& p : pkginfo->apnd_resimg_list) {
    if (p->valid != 1) continue;
    if (int64_t r = resident_section_free(op, p->bindtype, seen); r != 0) return r;
    // The package's own file, which the copy puts in the target folder.
    const std::string source = PkgGetExtImgPath(args, *p);
    if (!support::path_exists(source)) continue;  // the copy step reports it
    const int64_t size = static_cast<int64_t>(support::file_size(source));
    if (int64_t r = resident_in_ap_flash(sallow::FlashWindowsOf(args), op, *p, source, size); r != 0) return r;
  }
  return 0;
}

// ---- package flexible images -------------------------------------------------------

int64_t CVantrel::PkgRgPkgFlexsBinAndCfg(const Args& args) {
  const char* op = "PkgRgPkgFlexsBinAndCfg";
  const int64_t n = pkginfo->get_valid_pkgflx_imgs_num();
  const std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  // The count bounds the loop over the slots, so it is tested against the list before the list is
  // indexed. Slots past the count are not visited, even valid ones.
  if (n < 0 || n > static_cast<int64_t>(pkginfo->pkgflx_img_list.size())) {
    vlog()->logError(fmt("%s pkgflx_imgs_valid_num %d over range", op, n));
    return tessary::FileCheckErr;
  }
  const int64_t copy = GetExtUpdated() == 1 || GetRgMdExtTgtChked() != 1 ? 1 : 0;
  for (int64_t i = 0; i < n; ++i) {
    const CPkgImageItem& item = *pkginfo->pkgflx_img_list[i];
    if (item.valid != 1) continue;
    // The section is numbered by slot, so an invalid slot leaves a gap: with slots 0 and 2 valid
    // out of three, the sections are pkgflx0 and pkgflx2.
    const std::string section = "pkgflx" + std::to_string(i);
    const std::string target = GetTgtImgAbsFile(dir, item.GetFileName());
    items(args).AppendItem(section, PkgRgCfgItem("filepath", target));
    const auto placed = placed_file(op, PkgGetExtImgPath(args, item), target, copy);
    if (!placed) return tessary::FileCheckErr;
    const int64_t size = static_cast<int64_t>(support::file_size(*placed));
    std::string stor_name;
    int64_t offset = -1;
    // The image's external flag picks the address check: 1 means the range of a configured
    // external storage, another value the AP or CP flash windows. Both ways fill in the storage
    // name and offset that the items below need.
    int64_t r = item.GetExtImgFlag() == 1 ? ext_stor_place(*this, args, item, i, size, stor_name, offset)
                                          : flash_place(args, item, target, size, stor_name, offset);
    if (r != 0) return r;
    items(args).AppendItem(section, PkgRgCfgItem("burnaddr", hex_text(offset)));
    items(args).AppendItem(section, PkgRgCfgItem("storage_type", stor_name));
    const std::string bindtype = item.GetBindType();
    vlog()->logDebug(fmt("%s idx %d, GetBindType %s", op, i, bindtype));
    items(args).AppendItem(section, PkgRgCfgItem("bindtype", bindtype));
    image_done(args, op, section, copy);
  }
  return 0;
}

// ---- the step's copies -------------------------------------------------------------

namespace {

// An image that will stand where a burn finds it: not empty. 0 or ImageSizeErr.
int64_t refuse_empty(const std::string& file) {
  // Something that is not a regular file passes here and is left to PkgChkOneTgtBin, which the
  // caller runs next.
  if (!support::is_regular_file(file) || support::file_size(file) != 0) return 0;
  vlog()->logError(fmt("PkgRgMdRegenData image %s is empty (0 bytes), an image that cannot be burned, not taken",
                       file));
  return tessary::ImageSizeErr;
}

}  // namespace

// Works in three passes: gather the valid images, check them one by one, then hand the copies over
// together. An image that fails a check ends the step before the first copy, so the target folder
// is not left with a mix of old and new. When no copy is due, the files already in the target
// folder are checked in place.
int64_t CVantrel::PkgRgMdPlaceImages(const Args& args) {
  const int64_t copy = GetExtUpdated() == 1 || GetRgMdExtTgtChked() != 1 ? 1 : 0;
  const std::string dir = PkgGetSelRgFullTgtDir(args, pkginfo->pkgcarg->GetProdName());
  // These are borrowed pointers into the record, so its lists must not be rebuilt while this runs.
  std::vector<const CPkgImageItem*> images;
  for (const MainRow& r : kMainRows)
    if (((*pkginfo).*(r.item))->valid == 1) images.push_back(((*pkginfo).*(r.item)).get());
  for (const ItemPtr& p : pkginfo->apnd_resimg_list)
    if (p->valid == 1) images.push_back(p.get());
  const int64_t n = pkginfo->get_valid_pkgflx_imgs_num();
  // A count past the end of the list is cut short by the second bound here, whereas
  // PkgRgPkgFlexsBinAndCfg reports it as an error.
  for (int64_t i = 0; i < n && i < static_cast<int64_t>(pkginfo->pkgflx_img_list.size()); ++i)
    if (pkginfo->pkgflx_img_list[i]->valid == 1) images.push_back(pkginfo->pkgflx_img_list[i].get());
  SyncPlan plan;
  for (const CPkgImageItem* item : images) {
    const std::string source = PkgGetExtImgPath(args, *item);
    const std::string target = GetTgtImgAbsFile(dir, item->GetFileName());
    const std::string& file = copy == 1 ? source : target;
    if (int64_t r = refuse_empty(file); r != 0) return r;
    if (int64_t r = PkgChkOneTgtBin(args, *item, file); r != 0) {
      vlog()->logError(fmt("PkgRgMdRegenData image %s not taken, ret 0x%x", file, r));
      return r;
    }
    plan.copies.push_back({source, target});
  }
  if (copy != 1) return 0;
  return PkgSyncCopies(args, plan);
}

}  // namespace vantrel
