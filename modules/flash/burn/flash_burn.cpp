// Image download and burn: the preparation of each image, the plans of the
// image sequences (whole burn, flash-specific and appended images), their
// checks and sending, and the single-image form (one image by type,
// external-storage images, flexible images chosen by chip id).
#include "flash/burn/burner.h"

#include <algorithm>

#include "common/sallow.h"
#include "common/tessary.h"
#include "flash/handoff/dld_image_view.h"
#include "flash/handoff/published_lists.h"
#include "flash/secure/secure_gate.h"
#include "image/image_util.h"
#include "loader/lpc_cells.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/pytext.h"
#include "support/stor_name.h"

namespace torvane {

using support::py::fmt;
using Args = args::Args;

namespace {

download::DldImagePtr view_of(const ImageInfoPtr& info) { return std::make_shared<torvane::ImageInfoView>(info); }

// The prepared copy standing for its descriptor in the download.
download::DldImagePtr view_of(const ImageInfoPtr& snap, const ImageInfoPtr& info) {
  return std::make_shared<torvane::SnapshotView>(snap, info);
}

int64_t count_of(const std::vector<std::string>& list, const std::string& name) {
  return std::count(list.begin(), list.end(), name);
}

}  // namespace

Burner::Burner(LineSession& line, CommandSet set)
    : line_(line),
      set_(std::move(set)),
      conn_(line, set_),
      control_(line.tLineControl),
      dld_(line.tDLDMgr),
      lpc_(line.tLPCMgr),
      bl1_(line.tBl1SecDldCtx) {}

Burner::ImgPtr Burner::ImgAt(int64_t slot) const { return ImgAtIdx(*set_.lists, slot); }
Burner::ImgPtr Burner::ImgOfType(const std::string& imgtype) const { return GLImgByType(*set_.lists, imgtype); }

// ---- preparation, under the image lock

// The image's snapshot (the one preparation every check and send shares).
// A header made at this burn needs its signing keys first.
int64_t Burner::Prepare(const Configuration& args, const ImgPtr& info, const HeadInputs& head, Row& row) {
  const bool bl = head.imgid == image::OBMIDENTIFIER, sys = head.imgid == image::DKBIDENTIFIER;
  auto [ret, snap] =
      PrepareSnapshot(line_, args, info, HeadKind::Image, head, [&] { return ChkSigningKeys(args, bl, sys); });
  if (ret != 0) return ret;
  row.snapshot = snap;
  return 0;
}

// A failed image leaves a fresh failed record, never the state of the
// previous board.
void Burner::MarkFailedFresh(const ImgPtr& info, int64_t code) {
  const auto view = view_of(info);
  dld_.DLDStatInit(view);
  dld_.SetDLDFail(*view, code);
}

void Burner::MarkSkipped(const ImgPtr& info) {
  const auto view = view_of(info);
  dld_.DLDStatInit(view);
  dld_.SetDLDSkip(*view);
}

// ---- the plans of the whole-burn images (bootloader, second bootloader,
// system, CP system, appended resident images)

int64_t Burner::PlanImage(const Configuration& args, Plan& plan, const ImgPtr& info, const HeadInputs& head, Trig trig,
                          bool stat_log_first) {
  Row row;
  if (const int64_t ret = Prepare(args, info, head, row)) {
    keep_image(head);
    MarkFailedFresh(info, ret);
    return ret;
  }
  row.info = info;
  row.trig = trig;
  row.head = head;
  row.stat_log_first = stat_log_first;
  plan.push_back(std::move(row));
  return 0;
}

int64_t Burner::PlanMainSlot(const Configuration& args, Plan& plan, int64_t slot, std::optional<int64_t> identifier,
                             const char* name) {
  const ImgPtr info = ImgAt(slot);
  if (!info) {
    ch()->logError(fmt("TryDownload %s failed(0x%x)", name, tessary::FileNotExistErr));
    return tessary::FileNotExistErr;
  }
  return PlanImage(args, plan, info, {identifier ? *identifier : info->imgid, info->burnaddr}, Trig::Plain, false);
}

int64_t Burner::PlanSkipSlot(Plan& plan, int64_t slot, const char* name) {
  const ImgPtr info = ImgAt(slot);
  if (!info) {
    ch()->logError(fmt("TryDownload %s failed(0x%x)", name, tessary::FileNotExistErr));
    return tessary::FileNotExistErr;
  }
  Row row;
  row.info = info;
  row.skip = true;
  row.skip_text = fmt("TryDownload skip:headpath=%s, bodypath=%s", info->headpath(), info->bodypath());
  plan.push_back(std::move(row));
  return 0;
}

// Plans a part of the burn, checks the plan whole, then sends it: nothing is
// burned unless every image of the part fits.
template <class Planner>
int64_t Burner::RunPlanned(const Args& args, Planner planner) {
  if (const int64_t ret = ChkAgentOfSet(args)) return ret;
  Plan plan;
  if (const int64_t ret = planner(plan)) return ret;
  if (const int64_t ret = CheckAgainIfChanged(args, plan)) return ret;
  if (const int64_t ret = ChkPlan(args, plan)) return ret;
  InstallPlan(plan);
  return SendPlan(plan);
}

// The agent this command sent and the images it burns are of one version
// of the set: agent files that give other bytes now than those sent (the
// set replaced since) burn nothing.
int64_t Burner::ChkAgentOfSet(const Configuration& args) {
  if (!line_.tAgentSec.DownloadedByThisCommand(line_.Runtime().ser.get()) || line_.tAgentSec.AgentSent().empty())
    return 0;
  const ImgPtr agent = ImgAt(imgidx_ag);
  if (!agent) return 0;
  const auto [ret, snap] = PrepareSnapshot(line_, args, agent, HeadKind::Agent, {image::OBMIDENTIFIER, std::nullopt});
  if (ret == 0 && snap->Digest() == line_.tAgentSec.AgentSent()) return 0;
  ch()->logError("the image set changed after this command sent the agent, not burned");
  return ret != 0 ? ret : tessary::UnknownImageError;
}

// Whether the line's pass judged `row` as it would be sent: a row of a kind
// the check judges that the pass did not read is not.
bool Burner::SentAsChecked(const args::Configuration& args, const Row& row) const {
  return !SecureGate::Judges(set_, args, *row.info) ||
         line_.tAgentSec.AsChecked(IdentityOf(*set_.lists, *row.info), *row.snapshot);
}

// A row whose bytes the line's pass did not judge (its file replaced since):
// checked again on the open connection whatever `cli_flag` says, and the
// files as they are now burn or are refused with the check's own code.
int64_t Burner::CheckAgainIfChanged(const Args& args, const Plan& plan) {
  if (!PassHolds()) return 0;
  const auto changed =
      std::find_if(plan.begin(), plan.end(), [&](const Row& r) { return !r.skip && !SentAsChecked(args, r); });
  if (changed == plan.end()) return 0;
  ch()->log(fmt("%s changed since the secure check passed, checked again", changed->snap()->imgtype));
  const int64_t ret = SecureGate(line_, set_).CheckChanged(args, "DownloadBurn");
  if (ret != 0) MarkFailedFresh(changed->info, ret);
  return ret;
}

// Every check of the command judged the rows: the next preparation finds them.
void Burner::InstallPlan(const Plan& plan) {
  for (const Row& row : plan)
    if (!row.skip) InstallSnapshot(line_, row.info, row.snapshot);
}

int64_t Burner::DownloadBurn(const Args& args) {
  return RunPlanned(args, [&](Plan& plan) { return PlanSeq(args, plan); });
}

int64_t Burner::DldBurnFlashSpecIMGS(const Args& args) {
  return RunPlanned(args, [&](Plan& plan) { return PlanFlashSpec(args, plan); });
}

int64_t Burner::DldBurnCpFlhSpecIMGS(const Args& args) {
  return RunPlanned(args, [&](Plan& plan) { return PlanCpFlhSpec(args, plan); });
}

int64_t Burner::DldBurnApFlhSpecIMGS(const Args& args) {
  return RunPlanned(args, [&](Plan& plan) { return PlanApFlhSpec(args, plan); });
}

int64_t Burner::DldBurnApndedResImgs(const Args& args) {
  return RunPlanned(args, [&](Plan& plan) { return PlanApndedResImgs(args, plan); });
}

int64_t Burner::DldBurnApndedResImgOne(const Args& args, const ImgPtr& imginfo) {
  return RunPlanned(args, [&](Plan& plan) {
    return PlanImage(args, plan, imginfo, HeadOf(*imginfo), Trig::Plain, true);
  });
}

// ---- checks of a plan

// Each image's bytes are its header followed by its body, the body at least
// one byte, the image inside the storage its trigger burns, none over
// another, nor over the place of any other image of the set (skipped,
// unburned, checked or not): a single image goes out under the rules of the
// whole burn, whatever the chip's fuses.
int64_t Burner::ChkPlan(const Configuration& args, const Plan& plan) {
  std::vector<ImagePlace> placed = SetPlaces(line_.tAgentSec, set_, line_.tLineControl.PortName(), args, [&](const image::ImageInfo& info) {
    return std::any_of(plan.begin(), plan.end(), [&info](const Row& r) {
      return !r.skip && (r.info.get() == &info || r.of.get() == &info);
    });
  });
  for (const Row& row : plan) {
    if (row.skip) continue;
    const image::ImageInfo& snap = *row.snap();
    ImagePlace where;
    int64_t ret = ChkSnapBytes(snap);
    if (ret == 0) ret = ChkAsSecChecked(args, row);
    if (ret == 0) ret = PlaceRow(row, where);
    if (const auto q = ret == 0 ? FirstOverlap(placed, where) : std::nullopt) {
      ch()->logError(fmt("%s at 0x%x overlaps %s at 0x%x in %s, not burned", snap.imgtype, where.start, q->imgtype,
                         q->start, q->stor));
      ret = tessary::UnknownImageError;
    }
    if (ret != 0) {
      keep_image(row.head);
      MarkFailedFresh(row.info, ret);
      return ret;
    }
    placed.push_back(std::move(where));
  }
  return 0;
}

// A row in its storage: a flash by its trigger, or its external storage.
int64_t Burner::PlaceRow(const Row& row, ImagePlace& where) {
  const image::ImageInfo& snap = *row.snap();
  int64_t offset = -1;
  const int64_t ret = row.trig == Trig::ExtStor ? ChkExtStorElement(snap.imgtype, row.ie, *row.ext, offset)
                                                : PlaceFlashImage(snap, row.trig, offset);
  where = {snap.imgtype, row.trig == Trig::ExtStor ? row.ext->name : sallow::GetStorStrById(StorOfTrig(row.trig)),
           offset, offset + snap.imghd()->imgbody.imagesize};
  return ret;
}

bool Burner::PassHolds() const {
  return PassHoldsFor(line_.tAgentSec, set_, line_.tLineControl.PortName());
}

// An image of a kind the line's passed check judges goes out with the bytes
// it read: a file rewritten since (a header made again reads its body
// again), or a descriptor the check never read, is refused.
int64_t Burner::ChkAsSecChecked(const args::Configuration& args, const Row& row) {
  if (!PassHolds() || SentAsChecked(args, row)) return 0;
  // The pass stays: the next command checks these files again.
  ch()->logError(fmt("%s differs from the image the secure check passed, not burned", row.snap()->imgtype));
  return tessary::InvalidBodyKeyHashError;
}

// The bytes to send begin with the header the checks read, and their body
// is what that header describes.
int64_t Burner::ChkSnapBytes(const image::ImageInfo& snap) {
  const auto data = snap.data();
  const auto hd = snap.imghd();
  const support::Bytes head = hd->to_bytes();
  const bool ok = data && data->starts_with(head) &&
                  static_cast<int64_t>(data->size() - head.size()) == hd->imgbody.imagesize;
  if (ok) return 0;
  ch()->logError(fmt("%s header and bytes to send differ, not burned", snap.imgtype));
  return tessary::UnknownImageError;
}

// The one placement rule of a burn: a body of at least one byte, wholly
// inside its storage (a flash window of the command's set, or the external
// storage `ext`).
int64_t Burner::PlaceImage(const std::string& imgtype, int64_t stor_id, const args::StorResClass* ext,
                           int64_t addr, int64_t size, int64_t& offset) {
  auto log = ch();
  if (size <= 0) {
    log->logError(fmt("%s image size 0x%x empty, not burned", imgtype, size));
    return tessary::ImageSizeErr;
  }
  offset = ext ? sallow::GetExtStorImgOffst(*ext, addr, size)
               : sallow::GetFlashImgOffst(set_.windows, stor_id, addr, size);
  if (offset < 0) {
    log->logError(fmt("%s burnaddr 0x%x size 0x%x outside %s, not burned", imgtype, addr, size,
                      ext ? ext->name : sallow::GetStorStrById(stor_id)));
    return tessary::UnknownImageError;
  }
  return 0;
}

// The flash that a trigger burns.
int64_t Burner::StorOfTrig(Trig trig) {
  return trig == Trig::CpFlash ? tessary::StorIdCpFlash : tessary::StorIdApFlash;
}

// The image as the header to send describes it, in the flash that `trig` burns.
int64_t Burner::PlaceFlashImage(const image::ImageInfo& snap, Trig trig, int64_t& offset) {
  const auto hd = snap.imghd();
  return PlaceImage(snap.imgtype, StorOfTrig(trig), nullptr, hd->imgbody.burnaddr, hd->imgbody.imagesize, offset);
}

// ---- sending a checked plan

int64_t Burner::BurnTrigger(const Row& row) {
  if (!line_.Runtime().ser) throw support::RuntimeError("the line's serial port is not open");
  auto log = ch();
  if (row.trig == Trig::ExtStor) {
    osmund::ETCBurnExtImgIE ie = row.ie;
    const int64_t ret = lpc_.LPCETCBurnExtImgTrig(ie);
    if (ret != 0)
      log->logError(fmt("LPCETCBurnExtImgTrig failed(0x%x)", ret));
    else
      log->log("LPCETCBurnExtImgTrig success");
    return ret;
  }
  int64_t ret;
  if (row.trig == Trig::CpFlash) {
    osmund::LPCOptPara opt;
    opt.SetOptStorage(tessary::StorIdCpFlash);
    ret = lpc_.BurnOneExtTrigFor(*line_.Runtime().ser, row.head.imgid, &opt);
  } else {
    ret = lpc_.BurnOneTrigFor(*line_.Runtime().ser, row.head.imgid);
  }
  if (ret != 0)
    log->logError(fmt("LPCBurnOneTrig failed(0x%x)", ret));
  else
    log->log("LPCBurnOneTrig success");
  return ret;
}

int64_t Burner::SendPlan(const Plan& plan) {
  for (const Row& row : plan) {
    if (row.skip) {
      ch()->log(row.skip_text);
      MarkSkipped(row.info);
      continue;
    }
    keep_image(row.head);
    if (const int64_t ret = SendRow(row)) return ret;
  }
  return 0;
}

int64_t Burner::SendRow(const Row& row) {
  const image::ImageInfo& snap = *row.snap();
  const auto view = view_of(row.snap(), row.info);
  dld_.DLDStatInit(view);
  if (!row.single) ch()->log(fmt("TryDownload:headpath=%s, bodypath=%s", snap.headpath(), snap.bodypath()));
  if (const int64_t ret = BurnTrigger(row)) {
    dld_.SetDLDFail(*view, ret);
    return ret;
  }
  return SendTail(row, view);
}

// The pre-download sync, the download and the burn status, with the texts
// of the whole burn or of the single-image form.
int64_t Burner::SendTail(const Row& row, const download::DldImagePtr& view) {
  auto log = ch();
  const image::ImageInfo& snap = *row.snap();
  int64_t ret = dld_.DLDPreSync(*line_.Runtime().ser);
  if (ret != 0) {
    log->logError(fmt("DLDPreSync failed(0x%x)", ret));
    dld_.SetDLDFail(*view, ret);
    return ret;
  }
  if ((ret = dld_.TryDownloadForm(*line_.Runtime().ser, view, static_cast<uint32_t>(row.head.imgid))) != 0) {
    log->logError(fmt("TryDownload failed(0x%x)", ret));
    dld_.SetDLDFail(*view, ret);  // also after a size refusal, which leaves it started
    return ret;
  }
  if (!row.single) log->log("TryDownload finish");
  if ((ret = lpc_.LPCGetBurnStat()) != 0) {
    const bool log_first = row.single || row.stat_log_first;
    if (!log_first) dld_.SetDLDFail(*view, ret);
    log->logError(fmt(row.single ? "TryDownload failed(0x%x)" : "TryDownload LPCGetBurnStat failed(0x%x)", ret));
    if (log_first) dld_.SetDLDFail(*view, ret);
    return ret;
  }
  if (row.single)
    log->log("TryDownload success");
  else
    log->log(fmt("TryDownload success:headpath=%s, bodypath=%s", snap.headpath(), snap.bodypath()));
  return 0;
}

// ---- whole-burn sequence

int64_t Burner::PlanSeq(const Configuration& args, Plan& plan) {
  auto log = ch();
  int64_t ret = args.blskip == 0 ? PlanMainSlot(args, plan, imgidx_bl, image::OBMIDENTIFIER, "bl")
                                 : PlanSkipSlot(plan, imgidx_bl, "bl");
  if (ret != 0) return ret;
  if (args.bootloader2_support == 0 && args.bl2skip == 1) {
    // no second bootloader: nothing to burn or mark
  } else if (args.bootloader2_support == 0) {
    log->logError(fmt("TryDownload bl2 failed(0x%x), bl2skip != 1", tessary::ParameterError));
    return tessary::FileNotExistErr;
  } else if (args.bootloader2_support == 1 && args.bl2skip == 0) {
    if ((ret = PlanMainSlot(args, plan, imgidx_bl_2, std::nullopt, "bl2")) != 0) return ret;
  } else if (args.bootloader2_support == 1 && args.bl2skip == 1) {
    if ((ret = PlanSkipSlot(plan, imgidx_bl_2, "bl2")) != 0) return ret;
  } else {
    log->logError(fmt("TryDownload bl2 failed(0x%x),  bl2skip unkown", tessary::ParameterError));
    return tessary::ParameterError;
  }
  ret = args.sysskip == 0 ? PlanMainSlot(args, plan, imgidx_sys, image::DKBIDENTIFIER, "sys")
                          : PlanSkipSlot(plan, imgidx_sys, "sys");
  if (ret != 0) return ret;
  if ((ret = PlanFlashSpec(args, plan)) != 0) return ret;
  return PlanApndedResImgs(args, plan);
}

// ---- flash-specific images: the CP system image on the CP or the AP flash

int64_t Burner::PlanFlashSpec(const Configuration& args, Plan& plan) {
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
  if (args.cp_sysskip == 0 && !CpSystemListed(args)) {
    log->logError(fmt("DldFlashSpecIMGS failed(0x%x), AP/CP FLASH spec cp_system not exist ", tessary::FileNotExistErr));
    return tessary::ParameterError;
  }
  if (!args.cp_flash_spec_images.empty())
    if (const int64_t ret = PlanCpFlhSpec(args, plan)) return ret;
  if (!args.ap_flash_spec_images.empty())
    if (const int64_t ret = PlanApFlhSpec(args, plan)) return ret;
  return 0;
}

int64_t Burner::PlanCpFlhSpec(const Configuration& args, Plan& plan) {
  if (sallow::CpSystemStorId(args.opt_storage_list, args.cp_flash_spec_images) != tessary::StorIdCpFlash) return 0;
  ch()->logDebug("DldBurnCpFlhSpecIMGS cp_system");
  return args.cp_sysskip == 0 ? PlanCpSystem(args, plan, Trig::CpFlash) : PlanSkipSlot(plan, imgidx_cp_sys, "sys");
}

int64_t Burner::PlanApFlhSpec(const Configuration& args, Plan& plan) {
  auto log = ch();
  if (count_of(args.ap_flash_spec_images, "cp_system") != 1) {
    log->logDebug("DldBurnApFlhSpecIMGS AP FLASH spec cp_system not exist ");
    return 0;
  }
  log->logDebug("DldBurnApFlhSpecIMGS cp_system");
  return args.cp_sysskip == 0 ? PlanCpSystem(args, plan, Trig::Plain) : PlanSkipSlot(plan, imgidx_cp_sys, "sys");
}

int64_t Burner::PlanCpSystem(const Configuration& args, Plan& plan, Trig trig) {
  auto log = ch();
  const ImgPtr info = ImgAt(imgidx_cp_sys);
  if (!info) {
    log->logError(fmt("TryDownload cp sys failed(0x%x)", tessary::FileNotExistErr));
    return tessary::FileNotExistErr;
  }
  if (trig == Trig::Plain) log->log(fmt("TryDownload cp sys burnaddr(0x%x)", info->burnaddr));
  return PlanImage(args, plan, info, {image::CPBIDENTIFIER, info->burnaddr}, trig, true);
}

// ---- appended resident images

int64_t Burner::PlanApndedResImgs(const Configuration& args, Plan& plan) {
  for (const ImgPtr& info : set_.lists->appended_resimg_list) {
    if (ApndResImgSkipped(args, *set_.lists, *info)) {
      Row row;
      row.info = info;
      row.skip = true;
      row.skip_text = fmt("TryDownload appended resimg %s skip, bodypath=%s", info->imgtype, info->bodypath());
      plan.push_back(std::move(row));
      continue;
    }
    if (const int64_t ret = PlanImage(args, plan, info, HeadOf(*info), Trig::Plain, true)) return ret;
  }
  return 0;
}

// ---- placement checks and the last download error

int64_t Burner::IsLegalCPImage(const Args& args) {
  if (sallow::CheckOptStorCpFlashSup(args.opt_storage_list) == 0) return 0;
  if (args.imgtype.empty()) return 0;
  const std::string& t = args.imgtype;
  bool cp = false;
  if (t == "cp_system") {
    cp = count_of(args.cp_flash_spec_images, "cp_system") == 1;
  } else if (IsFlexibleType(t)) {
    const ImgPtr info = ImgOfType(t);
    cp = info && info->IsOptStorTypeForCP() != 0;
  }
  if (!cp) return 0;
  ch()->logDebug(fmt("IsLegalCPImage True-> %s", t));
  return 1;
}

int64_t Burner::IsLegalAPImage(const Args& args) {
  if (args.imgtype.empty()) return 0;
  const std::string& t = args.imgtype;
  auto log = ch();
  if (t == "cp_system" && count_of(args.ap_flash_spec_images, "cp_system") != 1) {
    log->logDebug(fmt("IsLegalAPImage False-> %s", t));
    return 0;
  }
  if (IsFlexibleType(t)) {
    const ImgPtr info = ImgOfType(t);
    if (info && info->IsOptStorTypeForAP() != 1) {
      log->logError(fmt("IsLegalAPImage False-> imgtype %s,", t));
      log->logError(fmt("GetOptStorTypeStr ->%s", info->GetOptStorTypeStr()));
      return 0;
    }
  }
  return 1;
}

// ---- the single-image form (one image by type, external storage, flexible):
// a plan of one row, checked and sent as the whole burn's are

// The image prepared and its download started in the log; its header's
// identifier is the one it goes under.
int64_t Burner::PrepareSingle(const Configuration& args, const ImgPtr& info, Row& row) {
  if (const int64_t ret = Prepare(args, info, HeadOf(*info), row)) {
    MarkFailedFresh(info, ret);
    return ret;
  }
  ch()->log(fmt("TryDownload %s start", row.snap()->bodypath()));
  row.info = info;
  row.head = {row.snap()->imghd()->imgbody.GetIdentifier(), info->burnaddr};
  keep_image(row.head);
  row.single = true;
  return 0;
}

// On the CP flash when it belongs there, else on the AP flash if allowed.
int64_t Burner::PlanSingle(const Args& args, Plan& plan, const ImgPtr& info, const char* refusal) {
  Row row;
  if (const int64_t ret = PrepareSingle(args, info, row)) return ret;
  if (IsLegalCPImage(args) == 1) {
    ch()->log("TryDownload CP Image.");
    row.trig = Trig::CpFlash;
  } else if (IsLegalAPImage(args) == 0) {
    MarkFailedFresh(info, tessary::UnknownImageError);
    ch()->logError(refusal);
    return tessary::UnknownImageError;
  }
  plan.push_back(std::move(row));
  return 0;
}

int64_t Burner::DownloadBurnOne(const Args& args) {
  auto log = ch();
  log->log(fmt("DownloadBurnOne imgtype(%s)", args.imgtype));
  const ImgPtr info = ImgOfType(args.imgtype);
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
  keep_image(HeadOf(*info));
  log->log(fmt("DownloadBurnOne imgtype(%s), burnaddr(0x%x), imgid(0x%x)", args.imgtype, info->burnaddr, info->imgid));
  log->log(fmt("DownloadBurnOne file %s ", info->bodypath()));
  return RunPlanned(args, [&](Plan& plan) { return PlanSingle(args, plan, info, "DownloadBurnOne: IsLegalAPImage 0"); });
}

// ---- external-storage images

std::pair<int64_t, int64_t> Burner::ChkExtStorLocatedImg(const Args& args) {
  const ImgPtr info = ImgOfType(args.imgtype);
  if (!info) {
    ch()->logError(fmt("ChkExtStorLocatedImg: GetGLImgInfoByType fail, args.imgtype=%s", args.imgtype));
    return {tessary::UnknownImageError, 0};
  }
  const std::string& stor = info->GetOptStorTypeStr();
  if (stor.empty() || !args.tTransPara) return {0, 0};
  return {0, args.tTransPara->GetAssoPara().GetExtStorDict().contains(stor) ? 1 : 0};
}

int64_t Burner::DownldBurnExtImgOne(const Args& args) {
  auto log = ch();
  log->log(fmt("DownldBurnExtImgOne imgtype(%s)", args.imgtype));
  const ImgPtr info = ImgOfType(args.imgtype);
  if (!info) {
    log->logError(fmt("DownldBurnExtImgOne: GetGLImgInfoByType fail, args.imgtype=%s", args.imgtype));
    return tessary::UnknownImageError;
  }
  keep_image(HeadOf(*info));
  log->log(fmt("DownldBurnExtImgOne imgtype(%s), burnaddr(0x%x), imgid(0x%x)", args.imgtype, info->burnaddr, info->imgid));
  log->log(fmt("DownldBurnExtImgOne file %s ", info->bodypath()));
  return RunPlanned(args, [&](Plan& plan) { return PlanExtImage(args, plan, info); });
}

// On the external storage its storage type names, with the trigger's
// element made from the header to send.
int64_t Burner::PlanExtImage(const Configuration& args, Plan& plan, const ImgPtr& info) {
  Row row;
  if (const int64_t ret = PrepareSingle(args, info, row)) return ret;
  const std::string& name = row.snap()->GetOptStorTypeStr();
  row.ext = args.tTransPara ? args.tTransPara->GetAssoPara().GetExtStorByType(name) : nullptr;
  if (!row.ext) {
    MarkFailedFresh(info, tessary::UnknownExtStorError);
    ch()->logError("DownldBurnExtImgOne: GetExtStorByType None");
    return tessary::UnknownExtStorError;
  }
  const auto hd = row.snap()->imghd();
  row.trig = Trig::ExtStor;
  row.ie.ExtStorNameLen = static_cast<int64_t>(name.size());  // the encoder recounts it
  row.ie.ExtStorNameStr = name;
  row.ie.ImageId = hd->imgbody.GetIdentifier();
  row.ie.BurnBaseAddr = row.ext->GetBaseLNA();
  row.ie.BurnFileOffst = hd->imgbody.burnaddr;
  row.ie.BurnFileSz = hd->imgbody.imagesize;
  plan.push_back(std::move(row));
  return 0;
}

// The element names the storage in at most 15 bytes, and the image lies
// inside it; anything else is refused before the agent hears of it.
int64_t Burner::ChkExtStorElement(const std::string& imgtype, const osmund::ETCBurnExtImgIE& ie,
                                  const args::StorResClass& stor, int64_t& offset) {
  if (ie.NameMaxLen < 0 || !support::ext_stor_name_fits(ie.ExtStorNameStr, static_cast<size_t>(ie.NameMaxLen))) {
    ch()->logError(fmt("DownldBurnExtImgOne, ext_stor_name len %s large than 15", ie.ExtStorNameStr));
    return tessary::UnknownExtStorError;
  }
  return PlaceImage(imgtype, tessary::StorIdForExt, &stor, ie.BurnFileOffst, ie.BurnFileSz, offset);
}

// ---- flexible images chosen by chip id

// Steps 1 to 10 of the burn and the check: the chip id fetched, a private
// copy of the descriptor bound to the matching choice.
Burner::FlxBinding Burner::BindFlxChoiceByChipId(const std::string& imgtype, const char* op) {
  auto log = ch();
  FlxBinding b;
  log->log(fmt("%s imgtype(%s)", op, imgtype));
  const ImgPtr info = ImgOfType(imgtype);
  if (!info) {
    log->logError(fmt("%s: GetGLImgInfoByType fail, args.imgtype=%s", op, imgtype));
    b.ret = tessary::UnknownImageError;
    b.stage = FlxBinding::Lookup;
    return b;
  }
  osmund::LPCMiscFetchCtx ctx;
  log->log(fmt("%s MiscFetchChipIDInst Call", op));
  if ((b.ret = AgentCommands(line_, set_).FetchCIdLpcCall(ctx)) != 0) {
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
  b.source = info;
  b.copy = info->DeepCopy();
  keep_image(HeadOf(*b.copy));
  log->log(fmt("%s imgtype(%s), burnaddr(0x%x), imgid(0x%x)", op, imgtype, b.copy->burnaddr, b.copy->imgid));
  b.chipid = support::to_hex(*data);
  if ((b.ret = b.copy->BindPathFrFlxChoiceByCid(b.chipid)) != 0) {
    log->logError(fmt("%s imgtype(%s), BindPathFrFlxChoiceByCid fail", op, imgtype));
    b.stage = FlxBinding::Bind;
    return b;
  }
  b.stage = FlxBinding::Bound;
  return b;
}

// A failed fetch or binding leaves the image's download state as it was.
int64_t Burner::DldBurnFlxChocOne(const Args& args) {
  const FlxBinding b = BindFlxChoiceByChipId(args.imgtype, "DldBurnFlxChocOne");
  if (b.ret != 0) return b.ret;
  ch()->log(fmt("DldBurnFlxChocOne file %s ", b.copy->bodypath()));
  return RunPlanned(args, [&](Plan& plan) {
    const int64_t ret = PlanSingle(args, plan, b.copy, "DldBurnFlxChocOne: IsLegalAPImage 0");
    if (ret == 0) plan.back().of = b.source;
    return ret;
  });
}

int64_t Burner::PreChkFlxChocChipId(const Request& args) { return PreChkFlxChocChipIdOf(args, args.imgtype); }

int64_t Burner::PreChkFlxChocChipIdOf(const Request& args, const std::string& imgtype) {
  const FlxBinding b = BindFlxChoiceByChipId(imgtype, "PreChkFlxChocChipId");
  switch (b.stage) {
    case FlxBinding::Lookup: break;
    case FlxBinding::Fetch: line_.UpdateWrapCallRsp(args, fmt("fetch chip id call, ret=0x%x", b.ret)); break;
    case FlxBinding::NoData: line_.UpdateWrapCallRsp(args, "fetch chip id call unexpected, response data none"); break;
    case FlxBinding::Bind: line_.UpdateWrapCallRsp(args, fmt("flexfile don't match fetched chipid %s", b.chipid)); break;
    case FlxBinding::Bound:
      ch()->log(fmt("PreChkFlxChocChipId file %s success", b.copy->bodypath()));
      line_.UpdateWrapCallRsp(args, fmt("flexfile match fetched chipid %s.", b.chipid));
      break;
  }
  return b.ret;
}

// The wrap call: the record's image type checked, then the line connected
// and the choice bound by the fetched chip id.
int64_t Burner::WCLTryChkChocFlxChipId(const Args& args) {
  auto log = ch();
  const support::Bytes& para = args.WrapCall("GetCallParaBytes").GetCallParaBytes();
  support::py::decode_utf8(std::string_view(reinterpret_cast<const char*>(para.data()), para.size()));
  const std::string imgtype_str(para.begin(), para.end());
  if (imgtype_str.compare(0, 8, "flexfile") != 0) {
    log->logError(fmt("WCLTryChkChocFlxChipId: imgtype_str %s unlegal", imgtype_str));
    line_.UpdateWrapCallRsp(args, fmt("imgtype %s unlegal", imgtype_str));
    return tessary::UnknownImageError;
  }
  line_.Runtime().kept.imgtype = imgtype_str;  // the steps take it as a parameter
  const ImgPtr info = ImgOfType(imgtype_str);
  if (!info) {
    log->logError(fmt("WCLTryChkChocFlxChipId: GetGLImgInfoByType fail, args.imgtype=%s", imgtype_str));
    line_.UpdateWrapCallRsp(args, fmt("get image info fail, args.imgtype=%s", imgtype_str));
    return tessary::UnknownImageError;
  }
  bool choice_on = false;
  try {
    choice_on = info->ChkFlxChoiceInfoOn() == 1;
  } catch (const std::exception&) {
    log->log(fmt("WCLTryChkChocFlxChipId imgtype(%s), PreChkFlxChocChipId except", imgtype_str));
    line_.UpdateWrapCallRsp(args, "except when check flex choice info on");
    return tessary::ParameterError;
  }
  if (!choice_on) {
    log->log(fmt("WCLTryChkChocFlxChipId imgtype(%s), PreChkFlxChocChipId skip", imgtype_str));
    return 0;
  }
  int64_t ret = conn_.TryConnect(args);
  if (ret != 0) {
    line_.UpdateWrapCallRsp(args, "TryConnect fail before check flexfile chipid.");
    return ret;
  }
  log->log(fmt("WCLTryChkChocFlxChipId imgtype(%s)", imgtype_str));
  ret = PreChkFlxChocChipIdOf(args, imgtype_str);
  log->log(ret == 0 ? std::string("WCLTryChkChocFlxChipId success")
                    : fmt("WCLTryChkChocFlxChipId Fail, ret 0x%x", ret));
  return ret;
}

}  // namespace torvane
