// The line's burn entries: each builds a burner over the line's
// collaborators and the set of the command running on the line.
#include "flash/burn/burner.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

// Set() is evaluated on each call, so the burner gets whatever set is current at that moment; one
// built earlier doesn't pick up a later set through this call.
Burner FlashOperation::MakeBurner() {
  return Burner(*this, tLineControl, tDLDMgr, tLPCMgr, tBl1SecDldCtx, Set());
}

// Burn, BurnOne and the chip-id check below differ only in the Burner member they hand to
// OnBurner, whose result goes back unchanged.
int64_t FlashOperation::Burn(Args& args) { return OnBurner(&Burner::Burn, args); }
int64_t FlashOperation::BurnOne(Args& args) { return OnBurner(&Burner::BurnOne, args); }
int64_t FlashOperation::GetDldMgrLastErr() { return tDLDMgr.GetLastError(); }

// ---- flexible-image chip-id check

int64_t FlashOperation::WCLTryChkChocFlxChipId(Args& args) {
  auto log = ch();
  // A missing wrap-call context raises an exception, while the failures handled below return an
  // error code.
  if (!args.tWrapCallCtx) throw support::AttributeError("'NoneType' object has no attribute 'GetCallParaBytes'");
  const support::Bytes& para = args.tWrapCallCtx->GetCallParaBytes();
  // The decoded result is dropped; the type string is built from the raw bytes.
  support::py::decode_utf8(std::string_view(reinterpret_cast<const char*>(para.data()), para.size()));
  const std::string imgtype_str(para.begin(), para.end());
  // Only the first eight characters are compared: "flexfile0" passes, while "flex" or an empty
  // payload is rejected.
  if (imgtype_str.compare(0, 8, "flexfile") != 0) {
    log->logError(fmt("WCLTryChkChocFlxChipId: imgtype_str %s unlegal", imgtype_str));
    UpdateWrapCallRsp(args, fmt("imgtype %s unlegal", imgtype_str));
    return tessary::UnknownImageError;
  }
  // Set only after the prefix check, and kept even if a later step fails.
  args.imgtype = imgtype_str;
  const ImageInfoPtr info = GLImgByType(*Set().lists, args.imgtype);
  if (!info) {
    log->logError(fmt("WCLTryChkChocFlxChipId: GetGLImgInfoByType fail, args.imgtype=%s", args.imgtype));
    UpdateWrapCallRsp(args, fmt("get image info fail, args.imgtype=%s", args.imgtype));
    return tessary::UnknownImageError;
  }
  bool choice_on = false;
  try {
    // Any value other than 1 counts as off.
    choice_on = info->ChkFlxChoiceInfoOn() == 1;
  } catch (const std::exception&) {
    log->log(fmt("WCLTryChkChocFlxChipId imgtype(%s), PreChkFlxChocChipId except", args.imgtype));
    UpdateWrapCallRsp(args, "except when check flex choice info on");
    return tessary::ParameterError;
  }
  if (!choice_on) {
    log->log(fmt("WCLTryChkChocFlxChipId imgtype(%s), PreChkFlxChocChipId skip", args.imgtype));
    // A skipped check reports success without connecting to the device.
    return 0;
  }
  int64_t ret = TryConnect(args);
  if (ret != 0) {
    UpdateWrapCallRsp(args, "TryConnect fail before check flexfile chipid.");
    return ret;
  }
  log->log(fmt("WCLTryChkChocFlxChipId imgtype(%s)", args.imgtype));
  // A non-zero code is logged in hex and returned as is.
  ret = OnBurner(&Burner::PreChkFlxChocChipId, args);
  log->log(ret == 0 ? std::string("WCLTryChkChocFlxChipId success") : fmt("WCLTryChkChocFlxChipId Fail, ret 0x%x", ret));
  return ret;
}

}  // namespace torvane
