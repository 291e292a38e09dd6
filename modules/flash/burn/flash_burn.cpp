// Image download and burn: the per-image step and the image sequences built
// from it (whole burn, flash-specific and appended images, one image by
// type, external-storage images, flexible images chosen by chip id).
#include "flash/burn/flash_operation.h"

#include <algorithm>

#include "common/sallow.h"
#include "common/tessary.h"
#include "flash/handoff/dld_image_view.h"
#include "flash/handoff/published_lists.h"
#include "image/image_util.h"
#include "loader/lpc_cells.h"
#include "support/hex.h"
#include "support/pytext.h"
#include "support/stor_name.h"

namespace torvane {

using support::py::fmt;
using Args = quillet::Args;

namespace {

download::DldImagePtr view_of(const ImageInfoPtr& info) { return std::make_shared<download::ImageInfoView>(info); }

int64_t count_of(const std::vector<std::string>& list, const std::string& name) {
  return std::count(list.begin(), list.end(), name);
}

bool has_prefix_longer(const std::string& s, const std::string& prefix) {
  return s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Points `slot` at `value` for one scope.
template <class T>
class PointerScope {
 public:
  PointerScope(T*& slot, T& value) : slot_(slot) { slot_ = &value; }
  ~PointerScope() { slot_ = nullptr; }
  PointerScope(const PointerScope&) = delete;
  PointerScope& operator=(const PointerScope&) = delete;

 private:
  T*& slot_;
};

}  // namespace

// ---- header and body preparation, under the image lock

int64_t FlashOperation::PrepImageLocked(const Args& args, image::ImageInfo& info) {
  ImageLockScope lock(*this);
  if (info.GetGenImgHdFlag() == 0)
    if (const int64_t ret = info.GenImghd(args)) return ret;
  if (info.GetLoadImgFlag() == 0)
    if (const int64_t ret = info.LoadImage(args)) return ret;
  return 0;
}

// A failed image leaves a fresh failed record, never the state of the
// previous board.
void FlashOperation::MarkFailedFresh(const ImageInfoPtr& info, int64_t code) {
  const auto view = view_of(info);
  tDLDMgr.DLDStatInit(view);
  tDLDMgr.SetDLDFail(*view, code);
}

// ---- the burn form of the whole-burn images (bootloader, second
// bootloader, system, CP system, appended resident images)

int64_t FlashOperation::BurnTrigger(Args& args, BurnTrigVariant variant) {
  if (variant == BurnTrigVariant::CpFlash) {
    osmund::LPCOptPara opt;
    opt.SetOptStorage(tessary::StorIdCpFlash);
    return tLPCMgr.LPCBurnOneExtTrig(args, &opt);
  }
  return tLPCMgr.LPCBurnOneTrig(args);
}

int64_t FlashOperation::RunMainBurnStep(Args& args, const ImageInfoPtr& info, BurnTrigVariant variant,
                                        bool stat_log_first) {
  auto log = ch();
  if (const int64_t ret = PrepImageLocked(args, *info)) {
    MarkFailedFresh(info, ret);
    return ret;
  }
  const auto& body = info->imghd()->imgbody;
  if (burn_plan_) {
    burn_plan_->push_back({info, variant, body.burnaddr, body.imagesize});
    return 0;
  }
  if (burn_checked_) {
    const auto& plan = burn_checked_->plan;
    const size_t k = burn_checked_->next++;
    if (k >= plan.size() || plan[k].info != info || plan[k].variant != variant ||
        plan[k].burnaddr != body.burnaddr || plan[k].imagesize != body.imagesize) {
      log->logError(fmt("%s changed since the burn's check, not burned", info->imgtype));
      MarkFailedFresh(info, tessary::UnknownImageError);
      return tessary::UnknownImageError;
    }
  }
  const auto view = view_of(info);
  tDLDMgr.DLDStatInit(view);
  log->log(fmt("TryDownload:headpath=%s, bodypath=%s", info->headpath(), info->bodypath()));
  int64_t ret = BurnTrigger(args, variant);
  if (ret != 0) {
    log->logError(fmt("LPCBurnOneTrig failed(0x%x)", ret));
    tDLDMgr.SetDLDFail(*view, ret);
    return ret;
  }
  log->log("LPCBurnOneTrig success");
  if ((ret = tDLDMgr.DLDPreSync(*args.ser)) != 0) {
    log->logError(fmt("DLDPreSync failed(0x%x)", ret));
    tDLDMgr.SetDLDFail(*view, ret);
    return ret;
  }
  if ((ret = tDLDMgr.TryDownloadForm(*args.ser, view, static_cast<uint32_t>(args.imgid))) != 0) {
    log->logError(fmt("TryDownload failed(0x%x)", ret));
    tDLDMgr.SetDLDFail(*view, ret);  // also after a size refusal, which leaves it started
    return ret;
  }
  log->log("TryDownload finish");
  if ((ret = tLPCMgr.LPCGetBurnStat(args)) != 0) {
    if (!stat_log_first) tDLDMgr.SetDLDFail(*view, ret);
    log->logError(fmt("TryDownload LPCGetBurnStat failed(0x%x)", ret));
    if (stat_log_first) tDLDMgr.SetDLDFail(*view, ret);
    return ret;
  }
  log->log(fmt("TryDownload success:headpath=%s, bodypath=%s", info->headpath(), info->bodypath()));
  return 0;
}

int64_t FlashOperation::BurnMainSlot(Args& args, int64_t slot, std::optional<int64_t> identifier,
                                     const char* name) {
  const ImageInfoPtr info = GetImgInfoByIdx(slot);
  if (!info) {
    ch()->logError(fmt("TryDownload %s failed(0x%x)", name, tessary::FileNotExistErr));
    return tessary::FileNotExistErr;
  }
  args.burnaddr = info->burnaddr;
  args.imgid = identifier ? *identifier : info->imgid;
  return RunMainBurnStep(args, info, BurnTrigVariant::Plain, false);
}

int64_t FlashOperation::SkipMainSlot(int64_t slot, const char* name) {
  auto log = ch();
  const ImageInfoPtr info = GetImgInfoByIdx(slot);
  if (!info) {
    log->logError(fmt("TryDownload %s failed(0x%x)", name, tessary::FileNotExistErr));
    return tessary::FileNotExistErr;
  }
  if (burn_plan_) return 0;
  log->log(fmt("TryDownload skip:headpath=%s, bodypath=%s", info->headpath(), info->bodypath()));
  MarkSkipped(info);
  return 0;
}

void FlashOperation::MarkSkipped(const ImageInfoPtr& info) {
  const auto view = view_of(info);
  tDLDMgr.DLDStatInit(view);
  tDLDMgr.SetDLDSkip(*view);
}

// ---- whole-burn sequence

// A first pass over the sequence prepares every image that it would burn
// and burns nothing; the run is burned only when all of them fit.
int64_t FlashOperation::DownloadBurn(Args& args) {
  std::vector<PlannedImg> plan;
  {
    PointerScope<std::vector<PlannedImg>> scope(burn_plan_, plan);
    if (const int64_t ret = DownloadBurnSeq(args)) return ret;
  }
  if (const int64_t ret = ChkBurnPlan(plan)) return ret;
  CheckedPlan checked{plan};
  PointerScope<CheckedPlan> scope(burn_checked_, checked);
  return DownloadBurnSeq(args);
}

// Each image inside the flash its trigger burns, none over another.
int64_t FlashOperation::ChkBurnPlan(const std::vector<PlannedImg>& plan) {
  struct Placed {
    std::string imgtype;
    int64_t stor, start, end;
  };
  std::vector<Placed> placed;
  for (const PlannedImg& p : plan) {
    const int64_t size = p.info->imghd()->imgbody.imagesize;
    const int64_t stor = StorOfTrig(p.variant);
    int64_t offset = -1;
    int64_t ret = PlaceFlashImage(*p.info, p.variant, offset);
    for (size_t i = 0; ret == 0 && i < placed.size(); ++i) {
      const Placed& q = placed[i];
      if (q.stor != stor || offset >= q.end || offset + size <= q.start) continue;
      ch()->logError(fmt("%s at 0x%x overlaps %s at 0x%x in %s, not burned", p.info->imgtype, offset, q.imgtype,
                         q.start, sallow::GetStorStrById(stor)));
      ret = tessary::UnknownImageError;
    }
    if (ret != 0) {
      MarkFailedFresh(p.info, ret);
      return ret;
    }
    placed.push_back({p.info->imgtype, stor, offset, offset + size});
  }
  return 0;
}

// The one placement rule of a burn: a body of at least one byte, wholly
// inside its storage (a flash window, or the external storage `ext`).
int64_t FlashOperation::PlaceImage(const std::string& imgtype, int64_t stor_id, const sallow::StorResClass* ext,
                                   int64_t addr, int64_t size, int64_t& offset) {
  auto log = ch();
  if (size <= 0) {
    log->logError(fmt("%s image size 0x%x empty, not burned", imgtype, size));
    return tessary::ImageSizeErr;
  }
  offset = ext ? sallow::GetExtStorImgOffst(*ext, addr, size) : sallow::GetFlashImgOffst(stor_id, addr, size);
  if (offset < 0) {
    log->logError(fmt("%s burnaddr 0x%x size 0x%x outside %s, not burned", imgtype, addr, size,
                      ext ? ext->name : sallow::GetStorStrById(stor_id)));
    return tessary::UnknownImageError;
  }
  return 0;
}

// The flash that a trigger burns.
int64_t FlashOperation::StorOfTrig(BurnTrigVariant variant) {
  return variant == BurnTrigVariant::CpFlash ? tessary::StorIdCpFlash : tessary::StorIdApFlash;
}

// The image as its header describes it, in the flash that `variant` burns.
int64_t FlashOperation::PlaceFlashImage(const image::ImageInfo& info, BurnTrigVariant variant, int64_t& offset) {
  const auto& body = info.imghd()->imgbody;
  return PlaceImage(info.imgtype, StorOfTrig(variant), nullptr, body.burnaddr, body.imagesize, offset);
}

int64_t FlashOperation::DownloadBurnSeq(Args& args) {
  auto log = ch();
  int64_t ret = args.blskip == 0 ? BurnMainSlot(args, imgidx_bl, image::OBMIDENTIFIER, "bl")
                                 : SkipMainSlot(imgidx_bl, "bl");
  if (ret != 0) return ret;
  if (args.bootloader2_support == 0 && args.bl2skip == 1) {
    // no second bootloader: nothing to burn or mark
  } else if (args.bootloader2_support == 0) {
    log->logError(fmt("TryDownload bl2 failed(0x%x), bl2skip != 1", tessary::ParameterError));
    return tessary::FileNotExistErr;
  } else if (args.bootloader2_support == 1 && args.bl2skip == 0) {
    if ((ret = BurnMainSlot(args, imgidx_bl_2, std::nullopt, "bl2")) != 0) return ret;
  } else if (args.bootloader2_support == 1 && args.bl2skip == 1) {
    if ((ret = SkipMainSlot(imgidx_bl_2, "bl2")) != 0) return ret;
  } else {
    log->logError(fmt("TryDownload bl2 failed(0x%x),  bl2skip unkown", tessary::ParameterError));
    return tessary::ParameterError;
  }
  ret = args.sysskip == 0 ? BurnMainSlot(args, imgidx_sys, image::DKBIDENTIFIER, "sys")
                          : SkipMainSlot(imgidx_sys, "sys");
  if (ret != 0) return ret;
  if ((ret = DldBurnFlashSpecIMGS(args)) != 0) return ret;
  return DldBurnApndedResImgs(args);
}

// ---- flash-specific images: the CP system image on the CP or the AP flash

int64_t FlashOperation::DldBurnFlashSpecIMGS(Args& args) {
  auto log = ch();
  for (const std::string& name : args.ap_flash_spec_images) {
    if (count_of(args.cp_flash_spec_images, name) > 0) {
      log->logError(fmt("DldFlashSpecIMGS failed(0x%x), AP/CP FLASH spec %s twice", tessary::FileNotExistErr, name));
      return tessary::ParameterError;
    }
  }
  if (args.cpsys_support != 1 && args.cp_sysskip != 1) {
    log->logError(fmt("DldFlashSpecIMGS cpsys failed(0x%x), cp_sysskip != 1", tessary::ParameterError));
    return tessary::FileNotExistErr;
  }
  if (args.cp_sysskip == 0 && count_of(args.cp_flash_spec_images, "cp_system") == 0 &&
      count_of(args.ap_flash_spec_images, "cp_system") == 0) {
    log->logError(fmt("DldFlashSpecIMGS failed(0x%x), AP/CP FLASH spec cp_system not exist ", tessary::FileNotExistErr));
    return tessary::ParameterError;
  }
  if (!args.cp_flash_spec_images.empty())
    if (const int64_t ret = DldBurnCpFlhSpecIMGS(args)) return ret;
  if (!args.ap_flash_spec_images.empty())
    if (const int64_t ret = DldBurnApFlhSpecIMGS(args)) return ret;
  return 0;
}

int64_t FlashOperation::DldBurnCpFlhSpecIMGS(Args& args) {
  if (sallow::CheckOptStorCpFlashSup(args.opt_storage_list) == 0) return 0;
  if (count_of(args.cp_flash_spec_images, "cp_system") != 1) return 0;
  ch()->logDebug("DldBurnCpFlhSpecIMGS cp_system");
  return args.cp_sysskip == 0 ? BurnCpSystem(args, BurnTrigVariant::CpFlash) : SkipMainSlot(imgidx_cp_sys, "sys");
}

int64_t FlashOperation::DldBurnApFlhSpecIMGS(Args& args) {
  auto log = ch();
  if (count_of(args.ap_flash_spec_images, "cp_system") != 1) {
    log->logDebug("DldBurnApFlhSpecIMGS AP FLASH spec cp_system not exist ");
    return 0;
  }
  log->logDebug("DldBurnApFlhSpecIMGS cp_system");
  return args.cp_sysskip == 0 ? BurnCpSystem(args, BurnTrigVariant::Plain) : SkipMainSlot(imgidx_cp_sys, "sys");
}

int64_t FlashOperation::BurnCpSystem(Args& args, BurnTrigVariant variant) {
  auto log = ch();
  const ImageInfoPtr info = GetImgInfoByIdx(imgidx_cp_sys);
  if (!info) {
    log->logError(fmt("TryDownload cp sys failed(0x%x)", tessary::FileNotExistErr));
    return tessary::FileNotExistErr;
  }
  if (variant == BurnTrigVariant::Plain && !burn_plan_)
    log->log(fmt("TryDownload cp sys burnaddr(0x%x)", info->burnaddr));
  args.burnaddr = info->burnaddr;
  args.imgid = image::CPBIDENTIFIER;
  return RunMainBurnStep(args, info, variant, true);
}

// ---- appended resident images

int64_t FlashOperation::DldBurnApndedResImgs(Args& args) {
  const auto lists = PublishedImageLists();
  const auto& images = lists->appended_resimg_list;
  const size_t n = images.size();
  for (size_t i = 0; i < n; ++i) {
    const ImageInfoPtr& info = images[i];
    if (args.apndresimg_loadskip_set.count(info->imgtype)) {
      if (burn_plan_) continue;
      ch()->log(fmt("TryDownload appended resimg %s skip, bodypath=%s", info->imgtype, info->bodypath()));
      MarkSkipped(info);
      continue;
    }
    if (const int64_t ret = DldBurnApndedResImgOne(args, info)) return ret;
  }
  return 0;
}

int64_t FlashOperation::DldBurnApndedResImgOne(Args& args, const ImageInfoPtr& imginfo) {
  args.burnaddr = imginfo->burnaddr;
  args.imgid = imginfo->imgid;
  return RunMainBurnStep(args, imginfo, BurnTrigVariant::Plain, true);
}

// ---- placement checks and the last download error

namespace {
bool is_flexible(const std::string& t) { return has_prefix_longer(t, "flexfile"); }
bool is_pkg_flexible(const std::string& t) { return has_prefix_longer(t, "pkgflx"); }
}  // namespace

int64_t FlashOperation::IsLegalCPImage(const Args& args) {
  if (sallow::CheckOptStorCpFlashSup(args.opt_storage_list) == 0) return 0;
  if (args.imgtype.empty()) return 0;
  const std::string& t = args.imgtype;
  bool cp = false;
  if (t == "cp_system") {
    cp = count_of(args.cp_flash_spec_images, "cp_system") == 1;
  } else if (is_flexible(t) || is_pkg_flexible(t)) {
    const ImageInfoPtr info = GetGLImgInfoByType(t);
    cp = info && info->IsOptStorTypeForCP() != 0;
  }
  if (!cp) return 0;
  ch()->logDebug(fmt("IsLegalCPImage True-> %s", t));
  return 1;
}

int64_t FlashOperation::IsLegalAPImage(const Args& args) {
  if (args.imgtype.empty()) return 0;
  const std::string& t = args.imgtype;
  auto log = ch();
  if (t == "cp_system" && count_of(args.ap_flash_spec_images, "cp_system") != 1) {
    log->logDebug(fmt("IsLegalAPImage False-> %s", t));
    return 0;
  }
  if (is_flexible(t) || is_pkg_flexible(t)) {
    const ImageInfoPtr info = GetGLImgInfoByType(t);
    if (info && info->IsOptStorTypeForAP() != 1) {
      log->logError(fmt("IsLegalAPImage False-> imgtype %s,", t));
      log->logError(fmt("GetOptStorTypeStr ->%s", info->GetOptStorTypeStr()));
      return 0;
    }
  }
  return 1;
}

int64_t FlashOperation::GetDldMgrLastErr() { return tDLDMgr.GetLastError(); }

// ---- the single-image form (one image by type, external storage, flexible)

int64_t FlashOperation::PlacedTrigger(Args& args, const image::ImageInfo& info, const download::DldImagePtr& view,
                                     const char* refusal) {
  auto log = ch();
  BurnTrigVariant variant = BurnTrigVariant::Plain;
  if (IsLegalCPImage(args) == 1) {
    log->log("TryDownload CP Image.");
    variant = BurnTrigVariant::CpFlash;
  } else if (IsLegalAPImage(args) == 0) {
    tDLDMgr.SetDLDFail(*view, tessary::UnknownImageError);
    log->logError(refusal);
    return tessary::UnknownImageError;
  }
  int64_t offset = -1;
  if (const int64_t refused = PlaceFlashImage(info, variant, offset)) {
    tDLDMgr.SetDLDFail(*view, refused);
    return refused;
  }
  const int64_t ret = BurnTrigger(args, variant);
  if (ret != 0) {
    log->logError(fmt("LPCBurnOneTrig failed(0x%x)", ret));
    tDLDMgr.SetDLDFail(*view, ret);
    return ret;
  }
  log->log("LPCBurnOneTrig success");
  return 0;
}

int64_t FlashOperation::SingleStepStart(Args& args, const ImageInfoPtr& info, download::DldImagePtr& view) {
  if (const int64_t ret = PrepImageLocked(args, *info)) {
    MarkFailedFresh(info, ret);
    return ret;
  }
  ch()->log(fmt("TryDownload %s start", info->bodypath()));
  view = view_of(info);
  tDLDMgr.DLDStatInit(view);
  args.imgid = info->imghd()->imgbody.GetIdentifier();
  return 0;
}

int64_t FlashOperation::SingleStepTail(Args& args, const download::DldImagePtr& view) {
  auto log = ch();
  int64_t ret = tDLDMgr.DLDPreSync(*args.ser);
  if (ret != 0) {
    log->logError(fmt("DLDPreSync failed(0x%x)", ret));
    tDLDMgr.SetDLDFail(*view, ret);
    return ret;
  }
  if ((ret = tDLDMgr.TryDownloadForm(*args.ser, view, static_cast<uint32_t>(args.imgid))) == 0)
    ret = tLPCMgr.LPCGetBurnStat(args);
  if (ret != 0) {
    log->logError(fmt("TryDownload failed(0x%x)", ret));
    tDLDMgr.SetDLDFail(*view, ret);
    return ret;
  }
  log->log("TryDownload success");
  return 0;
}

int64_t FlashOperation::DownloadBurnOne(Args& args) {
  auto log = ch();
  log->log(fmt("DownloadBurnOne imgtype(%s)", args.imgtype));
  const ImageInfoPtr info = GetGLImgInfoByType(args.imgtype);
  if (!info) {
    log->logError(fmt("DownloadBurnOne: GetGLImgInfoByType fail, args.imgtype=%s", args.imgtype));
    return tessary::UnknownImageError;
  }
  int64_t choice;
  try {
    choice = info->ChkFlxChoiceInfoOn();
  } catch (const std::exception&) {
    log->log(fmt("DownloadBurnOne imgtype(%s), imginfo.ChkFlxChoiceInfoOn except", args.imgtype));
    return tessary::ParameterError;
  }
  if (choice == 1) return DldBurnFlxChocOne(args);
  args.burnaddr = info->burnaddr;
  args.imgid = info->imgid;
  log->log(fmt("DownloadBurnOne imgtype(%s), burnaddr(0x%x), imgid(0x%x)", args.imgtype, info->burnaddr, args.imgid));
  log->log(fmt("DownloadBurnOne file %s ", info->bodypath()));
  download::DldImagePtr view;
  if (const int64_t ret = SingleStepStart(args, info, view)) return ret;
  if (const int64_t ret = PlacedTrigger(args, *info, view, "DownloadBurnOne: IsLegalAPImage 0")) return ret;
  return SingleStepTail(args, view);
}

// ---- external-storage images

std::pair<int64_t, int64_t> FlashOperation::ChkExtStorLocatedImg(const Args& args) {
  const ImageInfoPtr info = GetGLImgInfoByType(args.imgtype);
  if (!info) {
    ch()->logError(fmt("ChkExtStorLocatedImg: GetGLImgInfoByType fail, args.imgtype=%s", args.imgtype));
    return {tessary::UnknownImageError, 0};
  }
  const std::string& stor = info->GetOptStorTypeStr();
  if (stor.empty() || !args.tTransPara) return {0, 0};
  return {0, args.tTransPara->GetAssoPara().GetExtStorDict().contains(stor) ? 1 : 0};
}

int64_t FlashOperation::DownldBurnExtImgOne(Args& args) {
  auto log = ch();
  log->log(fmt("DownldBurnExtImgOne imgtype(%s)", args.imgtype));
  const ImageInfoPtr info = GetGLImgInfoByType(args.imgtype);
  if (!info) {
    log->logError(fmt("DownldBurnExtImgOne: GetGLImgInfoByType fail, args.imgtype=%s", args.imgtype));
    return tessary::UnknownImageError;
  }
  args.burnaddr = info->burnaddr;
  args.imgid = info->imgid;
  log->log(fmt("DownldBurnExtImgOne imgtype(%s), burnaddr(0x%x), imgid(0x%x)", args.imgtype, info->burnaddr, args.imgid));
  log->log(fmt("DownldBurnExtImgOne file %s ", info->bodypath()));
  download::DldImagePtr view;
  if (const int64_t ret = SingleStepStart(args, info, view)) return ret;
  if (const int64_t ret = ExtStorTrigger(args, *info, view)) return ret;
  return SingleStepTail(args, view);
}

int64_t FlashOperation::ExtStorTrigger(Args& args, const image::ImageInfo& info, const download::DldImagePtr& view) {
  auto log = ch();
  const std::string& name = info.GetOptStorTypeStr();
  const std::shared_ptr<sallow::StorResClass> stor = args.tTransPara ? args.tTransPara->GetAssoPara().GetExtStorByType(name) : nullptr;
  if (!stor) {
    tDLDMgr.SetDLDFail(*view, tessary::UnknownExtStorError);
    log->logError("DownldBurnExtImgOne: GetExtStorByType None");
    return tessary::UnknownExtStorError;
  }
  const auto& body = info.imghd()->imgbody;
  osmund::ETCBurnExtImgIE ie;
  ie.ExtStorNameLen = static_cast<int64_t>(name.size());  // the encoder recounts it
  ie.ExtStorNameStr = name;
  ie.ImageId = body.GetIdentifier();
  ie.BurnBaseAddr = stor->GetBaseLNA();
  ie.BurnFileOffst = body.burnaddr;
  ie.BurnFileSz = body.imagesize;
  if (const int64_t ret = ChkExtStorElement(info.imgtype, ie, *stor)) {
    tDLDMgr.SetDLDFail(*view, ret);
    return ret;
  }
  const int64_t ret = tLPCMgr.LPCETCBurnExtImgTrig(args, ie);
  if (ret != 0) {
    log->logError(fmt("LPCETCBurnExtImgTrig failed(0x%x)", ret));
    tDLDMgr.SetDLDFail(*view, ret);
    return ret;
  }
  log->log("LPCETCBurnExtImgTrig success");
  return 0;
}

// The element names the storage in at most 15 bytes, and the image lies
// inside it; anything else is refused before the agent hears of it.
int64_t FlashOperation::ChkExtStorElement(const std::string& imgtype, const osmund::ETCBurnExtImgIE& ie,
                                          const sallow::StorResClass& stor) {
  if (ie.NameMaxLen < 0 || !support::ext_stor_name_fits(ie.ExtStorNameStr, static_cast<size_t>(ie.NameMaxLen))) {
    ch()->logError(fmt("DownldBurnExtImgOne, ext_stor_name len %s large than 15", ie.ExtStorNameStr));
    return tessary::UnknownExtStorError;
  }
  int64_t offset = -1;
  return PlaceImage(imgtype, tessary::StorIdForExt, &stor, ie.BurnFileOffst, ie.BurnFileSz, offset);
}

// ---- flexible images chosen by chip id

// Steps 1 to 10 of the burn and the check: the chip id fetched, a private
// copy of the descriptor bound to the matching choice.
FlashOperation::FlxBinding FlashOperation::BindFlxChoiceByChipId(Args& args, const char* op) {
  auto log = ch();
  FlxBinding b;
  log->log(fmt("%s imgtype(%s)", op, args.imgtype));
  const ImageInfoPtr info = GetGLImgInfoByType(args.imgtype);
  if (!info) {
    log->logError(fmt("%s: GetGLImgInfoByType fail, args.imgtype=%s", op, args.imgtype));
    b.ret = tessary::UnknownImageError;
    b.stage = FlxBinding::Lookup;
    return b;
  }
  osmund::LPCMiscFetchCtx ctx;
  log->log(fmt("%s MiscFetchChipIDInst Call", op));
  if ((b.ret = FetchCIdLpcCall(args, ctx)) != 0) {
    log->logError(fmt("FetchCIdLpcCall fail, ret=0x%x", b.ret));
    b.stage = FlxBinding::Fetch;
    return b;
  }
  const auto& data = ctx.GetFetchRspData();
  if (!data) {
    log->logError("FetchCIdLpcCall tFetchRspData None");
    b.ret = tessary::RspDataLenErr;
    b.stage = FlxBinding::NoData;
    return b;
  }
  b.copy = info->DeepCopy();
  args.burnaddr = b.copy->burnaddr;
  args.imgid = b.copy->imgid;
  log->log(fmt("%s imgtype(%s), burnaddr(0x%x), imgid(0x%x)", op, args.imgtype, b.copy->burnaddr, args.imgid));
  b.chipid = support::to_hex(*data);
  if ((b.ret = b.copy->BindPathFrFlxChoiceByCid(args, b.chipid)) != 0) {
    log->logError(fmt("%s imgtype(%s), BindPathFrFlxChoiceByCid fail", op, args.imgtype));
    b.stage = FlxBinding::Bind;
    return b;
  }
  b.stage = FlxBinding::Bound;
  return b;
}

int64_t FlashOperation::DldBurnFlxChocOne(Args& args) {
  const FlxBinding b = BindFlxChoiceByChipId(args, "DldBurnFlxChocOne");
  if (b.ret != 0) {
    if (b.stage != FlxBinding::Lookup) MarkFailedFresh(GetGLImgInfoByType(args.imgtype), b.ret);
    return b.ret;
  }
  ch()->log(fmt("DldBurnFlxChocOne file %s ", b.copy->bodypath()));
  download::DldImagePtr view;
  if (const int64_t ret = SingleStepStart(args, b.copy, view)) return ret;
  if (const int64_t ret = PlacedTrigger(args, *b.copy, view, "DldBurnFlxChocOne: IsLegalAPImage 0")) return ret;
  return SingleStepTail(args, view);
}

int64_t FlashOperation::PreChkFlxChocChipId(Args& args) {
  const FlxBinding b = BindFlxChoiceByChipId(args, "PreChkFlxChocChipId");
  switch (b.stage) {
    case FlxBinding::Lookup: break;
    case FlxBinding::Fetch: UpdateWrapCallRsp(args, fmt("fetch chip id call, ret=0x%x", b.ret)); break;
    case FlxBinding::NoData: UpdateWrapCallRsp(args, "fetch chip id call unexpected, response data none"); break;
    case FlxBinding::Bind: UpdateWrapCallRsp(args, fmt("flexfile don't match fetched chipid %s", b.chipid)); break;
    case FlxBinding::Bound:
      ch()->log(fmt("PreChkFlxChocChipId file %s success", b.copy->bodypath()));
      UpdateWrapCallRsp(args, fmt("flexfile match fetched chipid %s.", b.chipid));
      break;
  }
  return b.ret;
}

}  // namespace torvane
