// The line's burn entries: each builds a burner over the line's
// collaborators and the set of the command running on the line.
#include "flash/burn/burner.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

Burner FlashOperation::MakeBurner() {
  return Burner(*this, tLineControl, tDLDMgr, tLPCMgr, tBl1SecDldCtx, Set());
}

int64_t FlashOperation::Burn(Args& args) { return MakeBurner().Burn(args); }
int64_t FlashOperation::BurnOne(Args& args) { return MakeBurner().BurnOne(args); }
int64_t FlashOperation::DownloadBurn(Args& args) { return MakeBurner().DownloadBurn(args); }
int64_t FlashOperation::DldBurnFlashSpecIMGS(Args& args) { return MakeBurner().DldBurnFlashSpecIMGS(args); }
int64_t FlashOperation::DldBurnCpFlhSpecIMGS(Args& args) { return MakeBurner().DldBurnCpFlhSpecIMGS(args); }
int64_t FlashOperation::DldBurnApFlhSpecIMGS(Args& args) { return MakeBurner().DldBurnApFlhSpecIMGS(args); }
int64_t FlashOperation::DldBurnApndedResImgs(Args& args) { return MakeBurner().DldBurnApndedResImgs(args); }
int64_t FlashOperation::DldBurnApndedResImgOne(Args& args, const std::shared_ptr<image::ImageInfo>& imginfo) {
  return MakeBurner().DldBurnApndedResImgOne(args, imginfo);
}
int64_t FlashOperation::IsLegalCPImage(const Args& args) { return MakeBurner().IsLegalCPImage(args); }
int64_t FlashOperation::IsLegalAPImage(const Args& args) { return MakeBurner().IsLegalAPImage(args); }
int64_t FlashOperation::GetDldMgrLastErr() { return tDLDMgr.GetLastError(); }
int64_t FlashOperation::DownloadBurnOne(Args& args) { return MakeBurner().DownloadBurnOne(args); }
std::pair<int64_t, int64_t> FlashOperation::ChkExtStorLocatedImg(const Args& args) {
  return MakeBurner().ChkExtStorLocatedImg(args);
}
int64_t FlashOperation::DownldBurnExtImgOne(Args& args) { return MakeBurner().DownldBurnExtImgOne(args); }
int64_t FlashOperation::DldBurnFlxChocOne(Args& args) { return MakeBurner().DldBurnFlxChocOne(args); }
int64_t FlashOperation::PreChkFlxChocChipId(Args& args) { return MakeBurner().PreChkFlxChocChipId(args); }

// ---- flexible-image chip-id check

int64_t FlashOperation::WCLTryChkChocFlxChipId(Args& args) {
  auto log = ch();
  if (!args.tWrapCallCtx) throw support::AttributeError("'NoneType' object has no attribute 'GetCallParaBytes'");
  const support::Bytes& para = args.tWrapCallCtx->GetCallParaBytes();
  support::py::decode_utf8(std::string_view(reinterpret_cast<const char*>(para.data()), para.size()));
  const std::string imgtype_str(para.begin(), para.end());
  if (imgtype_str.compare(0, 8, "flexfile") != 0) {
    log->logError(fmt("WCLTryChkChocFlxChipId: imgtype_str %s unlegal", imgtype_str));
    UpdateWrapCallRsp(args, fmt("imgtype %s unlegal", imgtype_str));
    return tessary::UnknownImageError;
  }
  args.imgtype = imgtype_str;
  const ImageInfoPtr info = GLImgByType(*Set().lists, args.imgtype);
  if (!info) {
    log->logError(fmt("WCLTryChkChocFlxChipId: GetGLImgInfoByType fail, args.imgtype=%s", args.imgtype));
    UpdateWrapCallRsp(args, fmt("get image info fail, args.imgtype=%s", args.imgtype));
    return tessary::UnknownImageError;
  }
  bool choice_on = false;
  try {
    choice_on = info->ChkFlxChoiceInfoOn() == 1;
  } catch (const std::exception&) {
    log->log(fmt("WCLTryChkChocFlxChipId imgtype(%s), PreChkFlxChocChipId except", args.imgtype));
    UpdateWrapCallRsp(args, "except when check flex choice info on");
    return tessary::ParameterError;
  }
  if (!choice_on) {
    log->log(fmt("WCLTryChkChocFlxChipId imgtype(%s), PreChkFlxChocChipId skip", args.imgtype));
    return 0;
  }
  int64_t ret = TryConnect(args);
  if (ret != 0) {
    UpdateWrapCallRsp(args, "TryConnect fail before check flexfile chipid.");
    return ret;
  }
  log->log(fmt("WCLTryChkChocFlxChipId imgtype(%s)", args.imgtype));
  ret = PreChkFlxChocChipId(args);
  log->log(ret == 0 ? std::string("WCLTryChkChocFlxChipId success") : fmt("WCLTryChkChocFlxChipId Fail, ret 0x%x", ret));
  return ret;
}

}  // namespace torvane
