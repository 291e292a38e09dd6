// Secure-download control as a wrap call of the host: the pre-erase and
// pre-burn check, on a connection of its own, answering through the host's
// wrap-call record.
#include <exception>

#include "common/tessary.h"
#include "flash/secure/sec_ctl_tree.h"
#include "support/console.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace secctl {

// The unnamed third argument, the error level, is ignored: the text goes into the host's record,
// which is given no level.
void WrapReport::Fail(const std::string& text, bool close, bool) {
  if (close) op_.tLineControl.CloseSer(args_);
  op_.UpdateWrapCallRsp(args_, text);
}

void WrapReport::OutsideList() {
  op_.RecWrapCallStepInfo(args_, "Catched chip info default.");
  op_.ch()->log(name_ + " GetCatchedChipInSecCtlList false ");
  op_.tLineControl.CloseSer(args_);
}

void WrapReport::NothingToVerify(const std::string& summary) {
  op_.ch()->logDebug("PreProgSecCtlVerify GetFeedBackSecEn 0, extern_sec_head_used 0, skip sign verify");
  op_.UpdateWrapCallRsp(args_, summary + "FdbkSec 0, EH0.");
}

void WrapReport::Step(const std::string& step_info_str) { op_.RecWrapCallStepInfo(args_, step_info_str); }

void WrapReport::Success() {
  op_.UpdateWrapCallRsp(args_, "Secure Verify success.");
  op_.tLineControl.CloseSer(args_);
  op_.ch()->log("PreErsBurnSecCtlVerify success");
}

}  // namespace secctl

// Answers 0 when the images verified, when the chip needs no check and when the configuration
// switches the check off; a failing step's own code goes back to the caller.
int64_t SecureGate::PreErsBurnSecCtl(const Args& args) {
  auto c = ch();
  // Both contexts are references to state held outside the gate, so what an earlier run left there
  // is cleared before anything is loaded.
  tCatchedChipInfo.reset();
  tSecCtlCtx.reset();
  int64_t ret = tSecCtlCtx.LoadSecCtlCfg(args);
  if (ret != 0) {
    tLineControl.CloseSer(args);
    c->logError(fmt("PreErsBurnSecCtl LoadSecCtlCfg fail 0x%x", ret));
    UpdateWrapCallRsp(args, "LoadSecCtlCfg fail.");
    return ret;
  }
  // Switched off, the call ends before a connection is tried and writes no response text.
  if (tSecCtlCtx.GetPreSecVerifyEn() == 0) {
    c->logDebug("PreErsBurnSecCtl GetPreSecVerifyEn 0");
    return 0;
  }
  ret = tCatchedChipInfo.LoadRomVParaInfo(args);
  if (ret != 0) {
    c->logError(fmt("PreErsBurnSecCtl LoadRomVParaInfo fail 0x%x", ret));
    UpdateWrapCallRsp(args, "LoadRomVParaInfo fail.");
    return ret;
  }
  ret = TryConnect(args);
  if (ret != 0) {
    UpdateWrapCallRsp(args, "TryConnect fail.");
    return ret;
  }
  secctl::WrapReport rep(*this, args, "PreErsBurnSecCtl");
  // Judged answers from this map without preparing an image again, so entries of an earlier run
  // must go before the tree starts.
  read_.clear();
  const secctl::Verdict verdict = secctl::RunTree(*this, args, rep);
  // The kind is tested, not the code: NotNeeded answers 0 as well but must not be kept as a pass.
  if (verdict.kind == secctl::Verdict::Verified) KeepPass(args);
  return verdict.Code();
}

}  // namespace torvane
