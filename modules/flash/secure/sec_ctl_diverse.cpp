// The diverse wrap call of the host: the chip-information request, the
// verification before secure download is enabled, and the dispatch that
// picks one of them by the class of the record's diverse context.
#include "common/tessary.h"
#include "flash/secure/sec_ctl_tree.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;
using args::WrClDivrsCtxValidator;

int64_t SecureGate::WCDvsChipInfoProc(const Args& args, args::WrapClDvsChipInfoCtx& tWCDvsChipInfoCtx) {
  tCatchedChipInfo.reset();
  int64_t ret = TryConnect(args);
  if (ret != 0) {
    UpdateWrapCallRsp(args, "TryConnect fail.");
    return ret;
  }
  ret = tLPCMgr.LPCCatchChipInfo(tCatchedChipInfo);
  if (ret != 0) {
    tLineControl.CloseSer(args);
    UpdateWrapCallRsp(args, "Catch Chip Info fail.");
    return ret;
  }
  const std::string tCachedChipIdStrVal = tCatchedChipInfo.GetCatchedChipIdStr();
  tWCDvsChipInfoCtx.SetChipName(tCatchedChipInfo.GetCatchedChipMatch305M2_X() == 1 ? "305" + tCachedChipIdStrVal
                                                                                  : tCachedChipIdStrVal);
  UpdateWrapCallRsp(args, fmt("Catch Chip Info success, %s.", tCachedChipIdStrVal));
  return 0;
}

namespace {

// Steps 1 to 5: reset contexts, configuration, switch, own connection. A
// value when the request ends there.
std::optional<int64_t> PreSecDldEnPreamble(SecureGate& op, const Args& args) {
  auto c = op.ch();
  op.tCatchedChipInfo.reset();
  op.tSecCtlCtx.reset();
  int64_t ret = op.tCatchedChipInfo.LoadRomVParaInfo(args);
  if (ret != 0) {
    c->logError(fmt("WCDvsPreSecDldEnVerifyProc LoadRomVParaInfo fail 0x%x", ret));
    op.UpdateWrapCallRsp(args, "LoadRomVParaInfo fail.");
    return ret;
  }
  ret = op.tSecCtlCtx.LoadSecCtlCfg(args);
  if (ret != 0) {
    c->logError(fmt("WCDvsPreSecDldEnVerifyProc LoadSecCtlCfg fail 0x%x", ret));
    op.UpdateWrapCallRsp(args, "LoadSecCtlCfg fail.");
    return ret;
  }
  if (op.tSecCtlCtx.GetPreSecVerifyEn() == 0) {
    c->logDebug("WCDvsPreSecDldEnVerifyProc GetPreSecVerifyEn 0");
    return 0;
  }
  ret = op.TryConnect(args);
  if (ret != 0) {
    op.UpdateWrapCallRsp(args, "TryConnect fail.");
    return ret;
  }
  return std::nullopt;
}

// Steps 11 to 13: security feedback 1, external secure headers, a ROM-version
// parameter. A value when refused.
std::optional<int64_t> PreSecDldEnDemands(SecureGate& op, const Args& args, const secctl::ChipFacts& f) {
  const int64_t sec = op.tSecCtlCtx.GetFeedBackSecEn();
  const int64_t eh = args.extern_sec_head_used;
  if (sec != 1) {
    op.tLineControl.CloseSer(args);
    op.UpdateWrapCallRsp(args, f.summary + "WCDvsPreSecDldEnVerifyProc GetFeedBackSecEn 0, not  allowed.");
    return tessary::ParameterError;
  }
  op.ch()->log(fmt("WCDvsPreSecDldEnVerifyProc extern_sec_head_used %d.", eh));
  if (eh == 0) {
    op.UpdateWrapCallRsp(args, f.summary + "WCDvsPreSecDldEnVerifyProc extern_sec_head_used 0, not  allowed.");
    return tessary::ParameterError;
  }
  if (op.tCatchedChipInfo.GetRomVParaInfoExist() == 0) {
    op.UpdateWrapCallRsp(args, f.summary + fmt("FdbkSec%d,EH%d, rom version int 0, illegal .", sec, eh));
    return tessary::ParameterError;
  }
  return std::nullopt;
}

}  // namespace

int64_t SecureGate::WCDvsPreSecDldEnVerifyProc(const Args& args, const args::WrapClDvsPreSecDldEnVerifyCtx&) {
  if (auto end = PreSecDldEnPreamble(*this, args)) return *end;
  // Chip identity, ROM-version support and the fuse feedback: as in the
  // other secure checks, answered through the wrap-call record.
  secctl::WrapReport rep(*this, args, "WCDvsPreSecDldEnVerifyProc");
  secctl::ChipFacts facts;
  if (auto end = secctl::CatchChipAndFeedback(*this, args, rep, facts)) return end->Code();
  if (auto end = PreSecDldEnDemands(*this, args, facts)) return *end;
  // The chip's own key, whatever the key policy; the signature check refuses
  // a key that is not a point of the curve.
  const Bytes pubkey_bytes = tSecCtlCtx.GetFeedBackPubK();
  ch()->logDebug(fmt("Puk policy 1 , FdBackPubKLen %d ", pubkey_bytes.size()));
  RecWrapCallStepInfo(args, facts.summary + fmt("PubKPolicy%d,FdbkSec%d,EH1.", args.secure_pubkey_policy,
                                                tSecCtlCtx.GetFeedBackSecEn()));
  int64_t ret = SecCtlVerifyAgImgHash(args, facts.is224);
  if (ret != 0) {
    tLineControl.CloseSer(args);
    UpdateWrapCallRsp(args, "Secure Verify Ag Image Hash fail");
    return ret;
  }
  ret = SecCtlVerifyAgImgSign(args, facts.is224, pubkey_bytes);
  if (ret != 0) {
    tLineControl.CloseSer(args);
    UpdateWrapCallRsp(args, "Secure Verify Ag Image Sign fail.");
    return ret;
  }
  UpdateWrapCallRsp(args, "Secure Verify success.");
  tLineControl.CloseSer(args);
  ch()->log("WCDvsPreSecDldEnVerifyProc success");
  return 0;
}

int64_t SecureGate::WrapCallDiverseProcMgr(const Args& args) {
  auto c = ch();
  if (!args.tWrapCallCtx) {
    c->logError("WrapCallDiverseProc: attr tWrapCallCtx unlegal");
    return tessary::ParameterError;
  }
  // The record always has the field; an empty one, or an object that is no
  // diverse context, matches neither kind.
  const std::shared_ptr<args::WrapCallDiverseCtxBase> ctx = args.tWrapCallCtx->tWrapClDvsCtx;
  if (WrClDivrsCtxValidator::GetObjClsMatch<args::WrapClDvsChipInfoCtx>(ctx) == 1) {
    c->log("WrapCallDiverseProc: WrapClDvsChipInfoCtx branch");
    if (WCDvsChipInfoProc(args, static_cast<args::WrapClDvsChipInfoCtx&>(*ctx)) != 0) {
      UpdateWrapCallRsp(args, "WrapCallDiverseProc: WCDvsChipInfoProc fail");
      return tessary::ParameterError;
    }
    return 0;
  }
  if (WrClDivrsCtxValidator::GetObjClsMatch<args::WrapClDvsPreSecDldEnVerifyCtx>(ctx) == 1) {
    c->log("WrapCallDiverseProc: WrapCallPreSecDldEnVerifyCtx branch");
    const int64_t ret =
        WCDvsPreSecDldEnVerifyProc(args, static_cast<const args::WrapClDvsPreSecDldEnVerifyCtx&>(*ctx));
    if (ret != 0) {
      UpdateWrapCallRsp(args, "WrapCallDiverseProc: WCDvsPreSecDldEnVerifyProc fail");
      return ret;
    }
    return 0;
  }
  UpdateWrapCallRsp(args, "WrapCallDiverseProc: tWrapClDvsCtx not match");
  return tessary::ParameterError;
}

}  // namespace torvane
