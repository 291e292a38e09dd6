// The line's burn entries: each builds a burner over the line's
// collaborators and the set of the command running on the line.
#include "flash/burn/burner.h"

namespace torvane {

// The concrete line class records the operation for the host's polling.
void FlashOperation::LineOpSnap(const Args&, const std::string&) {}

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

}  // namespace torvane
