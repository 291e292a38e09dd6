// The image-list build: the five fixed slots, the CP system image's
// placement, the appended resident, flexible and package flexible images;
// and the load that installs a built set together with its parameters.
#include "flash/handoff/image_build.h"

#include <algorithm>

#include "common/tessary.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "support/console.h"
#include "support/pytext.h"
#include "support/process_lock.h"
#include "common/sallow.h"

namespace torvane {

using support::py::fmt;

namespace {

// Held for one read or write at a time: the getters return copies taken under it, so a caller
// keeps no reference into the shared string. Flag and path fetched by two calls come from two
// holds, and a build may run between them.
support::ProcessMutex g_pkg_mutex;
int64_t g_pkgflag = 0;
std::string g_arg_pkg_path_val;

// The configured files of one image.
struct ImagePaths {
  // Member order matters, since callers fill this by position: {"", head, body} is an image
  // without a pre-signed header, and {} one without any file.
  std::string sign_rawhd, headpath, bodypath;
};

// The descriptor `img` made of type `imgtype` from `paths`; the record keeps
// the paths of the image made last.
void init_image(Request& args, image::ImageInfo& img, const ImagePaths& paths, const std::string& imgtype) {
  args.sign_rawhd = paths.sign_rawhd;
  args.headpath = paths.headpath;
  args.bodypath = paths.bodypath;
  // InitPaths takes head, body, then signed header, while ImagePaths starts with the signed
  // header; all are strings, so a swap would still compile.
  img.InitPaths(paths.headpath, paths.bodypath, paths.sign_rawhd, imgtype);
}

ImageInfoPtr new_image(Request& args, const ImagePaths& paths, const std::string& imgtype) {
  auto img = std::make_shared<image::ImageInfo>();
  init_image(args, *img, paths, imgtype);
  return img;
}

// The type serves as the bind type too. The agentboot image is made by new_image instead, so its
// bind type and burn address stay as ImageInfo sets them.
ImageInfoPtr slot_image(Request& args, const ImagePaths& paths, const std::string& type, int64_t burnaddr) {
  auto img = new_image(args, paths, type);
  img->SetBindType(type);
  img->SetBurnAddr(burnaddr);
  return img;
}

// The index returned is the position just filled: with three images present the new one gets 3.
// Slot numbers therefore follow from the order of the calls alone.
int64_t append_slot(InitLoadDataClass& set, ImageInfoPtr img) {
  set.imglist.push_back(std::move(img));
  return static_cast<int64_t>(set.imglist.size()) - 1;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The CP system descriptor on the given storage.
void append_cp_system(Args& args, const ImagePaths& paths, InitLoadDataClass& set, const char* storage) {
  // Type, bind type and burn address are set even when `paths` is empty, so a placeholder entry
  // still looks like a CP system slot.
  auto img = slot_image(args, paths, "cp_system", args.cp_sysburnaddr);
  img->SetOptStorTypeStr(storage);
  set.imgidx_cp_sys = append_slot(set, std::move(img));
}

// The body path is a plain field of the record, always present.
int64_t init_spec_img(Args& args, InitLoadDataClass& set, const char* support_msg, const char* storage) {
  // Refused before anything is appended; the set then lacks its fourth slot and must not be used
  // further.
  if (args.cpsys_support == 0) {
    ModLog()->logError(support_msg);
    return tessary::ParameterError;
  }
  append_cp_system(args, {"", args.cp_syshead_biname, args.cp_sys_biname}, set, storage);
  return 0;
}

// Fills positions 0, 1 and 2. Clearing first makes a reused set count from 0 again; the CP system
// image (3) and bootld2 (4) must follow in that order.
void add_main_slots(Args& args, InitLoadDataClass& set) {
  set.imglist.clear();
  set.imgidx_ag = append_slot(set, new_image(args, {"", args.aghead_biname, args.ag_biname}, "agentboot"));
  const ImagePaths bl{args.bl_sign_rawhd_biname, args.blhead_biname, args.bl_biname};
  set.imgidx_bl = append_slot(set, slot_image(args, bl, "bootloader", args.blburnaddr));
  const ImagePaths sys{args.sys_sign_rawhd_biname, args.syshead_biname, args.sys_biname};
  set.imgidx_sys = append_slot(set, slot_image(args, sys, "system", args.sysburnaddr));
}

void add_bootld2(Args& args, InitLoadDataClass& set) {
  // The second bootloader has no pre-signed header.
  if (args.bootloader2_support == 1) {
    auto img = slot_image(args, {"", args.bl2head_biname, args.bl2_biname}, "bootld2", args.bl2burnaddr);
    img->SetBl2HdAddrChkFlag(args.bl2_headaddr_check_flag);
    set.imgidx_bl_2 = append_slot(set, std::move(img));
    ModLog()->log("InitLdOnceImgProc add bootloader2");
  } else {
    // An entry without files holds position 4, so the main list has five entries whether or not a
    // second bootloader is supported.
    set.imgidx_bl_2 = append_slot(set, slot_image(args, {}, "bootld2", args.bl2burnaddr));
    ModLog()->log("InitLdOnceImgProc add empty bootloader2");
  }
}

void add_resident_images(Args& args, InitLoadDataClass& set) {
  set.appended_resimg_list.clear();
  for (const auto& listed : args.appended_resimg_list) {
    const args::TResidentImg& rec = *listed;
    if (!rec.valid()) continue;
    auto img = std::make_shared<image::ImageInfo>();
    img->SetAliasApndResImgType(rec.resimg_name);
    init_image(args, *img, {"", "", rec.filepath.value_or("")}, rec.resimg_name);
    img->SetBindType(rec.bindtype);
    img->SetBurnAddr(rec.burnaddr);
    // An empty storage text means the AP flash here; flexible images pass theirs on unchanged.
    img->SetOptStorTypeStr(rec.opt_storage_type_str.empty() ? std::string(args::StorTpStrAp)
                                                            : rec.opt_storage_type_str);
    set.appended_resimg_list.push_back(std::move(img));
  }
}

// A flexible or package flexible image with a fixed file.
template <class Rec>
ImageInfoPtr plain_flex_image(Request& args, const Rec& rec) {
  // Works for both record types because they share these field names. A record without a file path
  // gets an empty body path.
  auto img = new_image(args, {"", "", rec.filepath.value_or("")}, rec.flexname);
  img->SetBindType(rec.bindtype);
  img->SetBurnAddr(rec.burnaddr);
  img->SetOptStorTypeStr(rec.opt_storage_type_str);
  return img;
}

void add_flex_images(Args& args, InitLoadDataClass& set) {
  set.fleximglist.clear();
  for (const auto& listed : args.flexlist) {
    const args::TFleximg& rec = *listed;
    // The file depends on the chip id, so the descriptor takes the list of choices instead of one
    // path. This branch comes before the valid() test and bypasses init_image, leaving the paths
    // kept in the request record untouched.
    if (rec.choose_path_by_chipid == 1) {
      image::ChoiceFlxFileInfo choice;
      choice.SyncInfoFrFlexFile(rec);
      auto img = std::make_shared<image::ImageInfo>();
      img->InitFlxInfoByChoice(choice);
      set.fleximglist.push_back(img);
      ModLog()->log(fmt("InitLdOnceImgProc:fleximglist.append(%s), choose_path_by_chipid 1", img->imgtype));
      continue;
    }
    if (rec.valid()) set.fleximglist.push_back(plain_flex_image(args, rec));
  }
}

void add_pkgflex_images(Args& args, InitLoadDataClass& set) {
  set.pkgflximglist.clear();
  for (const auto& listed : args.pkgflx_list) {
    const args::TPkgFlximg& rec = *listed;
    if (!rec.valid()) continue;
    auto img = plain_flex_image(args, rec);
    ModLog()->logDebug(fmt("InitLdOnceImgProc:pkgflximglist.append(%s)", img->imgtype));
    set.pkgflximglist.push_back(std::move(img));
  }
}

}  // namespace

int64_t InitLoadDataClass::CmpImgIdx() const {
  // The torvane:: qualifier is essential: inside the class the bare name is the member, which
  // would be compared with itself.
  if (imgidx_ag != torvane::imgidx_ag || imgidx_bl != torvane::imgidx_bl || imgidx_sys != torvane::imgidx_sys ||
      imgidx_cp_sys != torvane::imgidx_cp_sys || imgidx_bl_2 != torvane::imgidx_bl_2) {
    ModLog()->logError("InitLoadDataClass CmpImgIdx unmatch");
    return tessary::ParameterError;
  }
  return 0;
}


int64_t pkgflag() {
  std::lock_guard lock(g_pkg_mutex);
  return g_pkgflag;
}

std::string arg_pkg_path_val() {
  std::lock_guard lock(g_pkg_mutex);
  return g_arg_pkg_path_val;
}

// Both values change under one hold. BuildImageLists calls this before building, so they are
// rewritten even when the build is then refused or its lists are dropped after an asynchronous
// comparison.
void InitPkgInfoForImg(const Configuration& args) {
  std::lock_guard lock(g_pkg_mutex);
  g_pkgflag = args.pkgflag;
  g_arg_pkg_path_val = args.arg_pkg_path_val;
}

namespace {

// A CP system image to burn that neither flash operation of the burn would
// burn (listed more than once on its flash) is refused at the load, before
// any line burns from it.
int64_t ChkCpSystemPlaced(const Configuration& args) {
  // An image that is skipped will not be burned, so its placement does not matter.
  if (args.cp_sysskip != 0) return 0;
  auto count = [](const std::vector<std::string>& list) { return std::count(list.begin(), list.end(), "cp_system"); };
  const int64_t on_cp = count(args.cp_flash_spec_images);
  const int64_t on_ap = count(args.ap_flash_spec_images);
  const int cp_flash = sallow::CheckOptStorCpFlashSup(args.opt_storage_list);
  // Exactly one listing on a usable flash is needed. One entry for the CP flash with cp_flash 1
  // passes; two entries for the AP flash and none for the CP flash give on_ap 2 and on_cp 0, which
  // is refused.
  if ((on_cp == 1 && cp_flash == 1) || on_ap == 1) return 0;
  ModLog()->logError(fmt("invalid config, cp_system listed %d times for CP FLASH (cp_flash storage %d) and %d times "
                         "for AP FLASH, it would not be burned",
                         on_cp, cp_flash, on_ap));
  return tessary::ParameterError;
}

}  // namespace

// Tests presence alone: cp_sysskip is left to the caller, and duplicates are counted in
// ChkCpSystemPlaced.
bool CpSystemListed(const Configuration& args) {
  return contains(args.ap_flash_spec_images, "cp_system") || contains(args.cp_flash_spec_images, "cp_system");
}

int64_t InitLdAPSpecImgInfo(Args& args, InitLoadDataClass& set) {
  return init_spec_img(args, set, "InitLdAPSpecImgInfo cpsys_support 0 invalid", args::StorTpStrAp);
}

int64_t InitLdCPSpecImgInfo(Args& args, InitLoadDataClass& set) {
  return init_spec_img(args, set, "InitLdCPSpecImgInfo failed, but cpsys_support 0, not legal ",
                       args::StorTpStrCp);
}

// Success appends exactly one descriptor, real or placeholder, and every refusal appends none.
// InitLdOnceImgProc relies on this to give bootld2 the next position.
int64_t InitLdFlhSpecImgInfo(Args& args, InitLoadDataClass& set) {
  auto ch = ModLog();
  const int64_t err = tessary::ParameterError;
  // This holds for every name, not just cp_system. A name repeated within one list passes here.
  for (const auto& name : args.ap_flash_spec_images) {
    if (contains(args.cp_flash_spec_images, name)) {
      ch->logError(fmt("InitLdFlhSpecImgInfo failed(0x%x), AP/CP FLASH spec %s twice", err, name));
      return err;
    }
  }
  const bool on_ap = contains(args.ap_flash_spec_images, "cp_system");
  const bool on_cp = contains(args.cp_flash_spec_images, "cp_system");
  if (args.cp_sysskip == 0 && !CpSystemListed(args)) {
    ch->logError(fmt("InitLdFlhSpecImgInfo failed(0x%x), AP/CP FLASH spec cp_system not exist ", err));
    return err;
  }
  // Both lists naming it were refused above.
  if (on_cp && sallow::CheckOptStorCpFlashSup(args.opt_storage_list) != 1) {
    ch->logError(
        fmt("InitLdFlhSpecImgInfo failed(0x%x), cp_flash_spec_images inc cp_system, but cp_flash not sup, ", err));
    return err;
  }
  // After the checks above, what this can still refuse is cp_system repeated within one list, such
  // as twice for the AP flash.
  if (int64_t ret = ChkCpSystemPlaced(args); ret != 0) return ret;
  if (on_ap) {
    ch->logDebug("InitLdAPSpecImgInfo ");
    return InitLdAPSpecImgInfo(args, set);
  }
  if (on_cp) {
    ch->logDebug("InitLdCPSpecImgInfo");
    return InitLdCPSpecImgInfo(args, set);
  }
  // Reached only when neither list names cp_system and cp_sysskip is not 0. The entry without
  // files keeps bootld2 at index 4 instead of 3.
  ch->logDebug("InitLdFlhSpecImgInfo cp_system dummy");
  append_cp_system(args, {}, set, args::StorTpStrAp);
  return 0;
}

int64_t InitLdOnceImgProc(Args& args, InitLoadDataClass& set) {
  // The first three steps share imglist and must stay in this order, as it decides the indexes.
  // The remaining ones each fill a list of their own.
  add_main_slots(args, set);
  if (int64_t ret = InitLdFlhSpecImgInfo(args, set); ret != 0) {
    ModLog()->logError("InitLdOnceImgProc fail for FlhSpecImg");
    return ret;
  }
  add_bootld2(args, set);
  add_resident_images(args, set);
  add_flex_images(args, set);
  add_pkgflex_images(args, set);
  return 0;
}

int64_t InitLdOnceImgInfo(Args& args, InitLoadDataClass& set) {
  try {
    // Failures inside the build arrive either as a code or as an exception; both leave here as a
    // code, so BuildImageLists has one kind of result to test.
    return InitLdOnceImgProc(args, set);
  } catch (const std::exception& e) {
    ModLog()->log("InitLdOnceImgProc except");
    support::print_err(fmt("%s\n", e.what()));
    return tessary::ParameterError;
  }
}

BuiltLists BuildImageLists(Args& args, bool async) {
  InitPkgInfoForImg(args);
  InitLoadDataClass set;
  auto ch = ModLog();
  // The set built here serves only for the comparison and is dropped afterwards. Running lines go
  // on with the descriptors they already hold.
  if (async) {
    int64_t ret = InitLdOnceImgInfo(args, set);
    if (ret != 0) {
      ch->logError(fmt("InitLoadImgInfo Multi UI Async InitLdOnceImgInfo error, ret 0x%x", ret));
      return {ret, nullptr};
    }
    ret = InitLdMuluiAsynCmp(args, set);
    if (ret != 0) {
      ch->logError(fmt("InitLoadImgInfo Multi UI Async InitLdMuluiAsynCmp fail ret 0x%x", ret));
      return {ret, nullptr};
    }
    ch->log("InitLoadImgInfo Multi UI Async Once Cmp success");
    return {0, PublishedImageLists()};  // the lines keep the lists they burn from
  }
  if (int64_t ret = InitLdOnceImgInfo(args, set); ret != 0) {
    ch->logError(fmt("InitLoadImgInfo InitLdOnceImgInfo error, ret 0x%x", ret));
    return {ret, nullptr};
  }
  // The lists are moved, not copied, so `set` is spent after this. The const covers the lists; the
  // descriptors behind the pointers can still be changed.
  return {0, std::make_shared<const ImageLists>(ImageLists{std::move(set.imglist), std::move(set.appended_resimg_list),
                                                           std::move(set.fleximglist), std::move(set.pkgflximglist),
                                                           {}, {}})};
}

int64_t InitLoadImgInfo(const std::shared_ptr<Args>& args, bool async) {
  auto built = BuildImageLists(*args, async);
  // A refused build installs nothing, though *args has already been changed by it. After an
  // asynchronous build the new parameters are installed with the lists that were already
  // published.
  if (built.code == 0) InstallSet(*args, std::move(built.lists));
  return built.code;
}

}  // namespace torvane
