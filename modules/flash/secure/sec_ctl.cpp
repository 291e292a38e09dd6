// Secure-download control: the command-line secure-control state, the need
// for a check on the running agent, and the decision tree that chooses the
// public key and checks the images.
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "common/sallow.h"
#include "common/tessary.h"
#include "flash/handoff/published_lists.h"
#include "flash/lines/line_log.h"
#include "flash/secure/sec_ctl_tree.h"
#include "keys/kerrow.h"
#include "product/halvery.h"
#include "support/console.h"
#include "support/digest.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

SecureGate::SecureGate(LineSession& line, CommandSet set)
    : tLineControl(line.tLineControl),
      tLPCMgr(line.tLPCMgr),
      tSecCtlCtx(line.tSecCtlCtx),
      tCatchedChipInfo(line.tCatchedChipInfo),
      tAgentSec(line.tAgentSec),
      line_(line),
      set_(std::move(set)),
      conn_(line, set_) {}

// ---- command-line secure-control state (kept by the line between commands)

void SecureGate::ResetCliSecCtlStat() { line_.CliSecCtlStat = 0; }
void SecureGate::SetCliSecCtlLoadStat() { line_.CliSecCtlStat = 1; }
int64_t SecureGate::GetCliSecCtlLoadStat() const { return line_.CliSecCtlStat == 1 ? 1 : 0; }
void SecureGate::SetCliSecCtlProcStat() { line_.CliSecCtlStat = 2; }

namespace {

ChipSecFacts facts_of(const CatchedChipInfo& info, const FlashSecCtlCtx& sec) {
  Bytes keys = sec.GetFeedBackPubK();
  const Bytes& comprss = sec.GetFdBackComprssPubK();
  keys.insert(keys.end(), comprss.begin(), comprss.end());
  return {info.tFeedBackRecord, sec.GetFeedBackSecEn(), support::sha256(keys), {}};
}

}  // namespace

std::pair<int64_t, int64_t> SecureGate::LoadGetCliSecCtlNeed(const Args& args) {
  auto c = ch();
  c->logDebug("LoadGetCliSecCtlNeed start");
  ResetCliSecCtlStat();
  if (LineSession::GetCliFlag(args) == 0) {
    c->logDebug("LoadGetCliSecCtlNeed 0, GetCliFlag 0");
    return {0, 0};
  }
  // Whoever brought the agent up (this command, an earlier one, a skipped
  // connection), only a verification on it for this set, through this port,
  // of the chip in front of it, judged with what this record reads, waives
  // the next.
  if (tAgentSec.PassedFor(set_, line_.tLineControl.PortName(), args) && PassHoldsForChip()) {
    c->logDebug("LoadGetCliSecCtlNeed 0, passed for the installed set");
    return {0, 0};
  }
  return LoadNeed(args);
}

// Steps 6 to 11: the contexts reset, the switch and the ROM-version
// parameters loaded, the state 1 when a check is needed.
std::pair<int64_t, int64_t> SecureGate::LoadNeed(const args::Configuration& args) {
  auto c = ch();
  tCatchedChipInfo.reset();
  tSecCtlCtx.reset();
  int64_t ret = tSecCtlCtx.LoadSecCtlCfg(args);
  if (ret != 0) {
    tLineControl.CloseSer(args);
    c->logError(fmt("LoadGetCliSecCtlNeed LoadSecCtlCfg fail 0x%x", ret));
    return {ret, 0};
  }
  if (tSecCtlCtx.GetPreSecVerifyEn() == 0) {
    c->logDebug("LoadGetCliSecCtlNeed 0, GetPreSecVerifyEn 0");
    return {0, 0};
  }
  // Under secure control unless the line's download of the running agent
  // fed back a ROM version outside the list, on the chip in front of it now
  // (an agent found running reported none).
  const auto rom_ver = tAgentSec.RomVersion();
  if (rom_ver && tCatchedChipInfo.ChkIntValInSecCtlListApi(static_cast<uint64_t>(*rom_ver)) != 1 &&
      WaiverHoldsForChip()) {
    c->logDebug("LoadGetCliSecCtlNeed skip, ChkIntValInSecCtlListApi 0");
    return {0, 0};
  }
  ret = tCatchedChipInfo.LoadRomVParaInfo(args);
  if (ret != 0) {
    c->logError(fmt("TryCliAgNewDldSecCtl LoadRomVParaInfo fail 0x%x", ret));
    return {ret, 0};
  }
  SetCliSecCtlLoadStat();
  return {0, 1};
}

int64_t SecureGate::AgentRefusedHere(const args::Configuration& args) {
  const Bytes& sent = tAgentSec.AgentSent();
  if (!RefusedAnywhere(sent)) return 0;
  ChipSecFacts now;
  if (const int64_t ret = ReadChipFacts(now)) {
    tLineControl.CloseSer(args);
    ch()->logError(fmt("chip facts not read (0x%x) where a refused agent runs", ret));
    return ret;
  }
  const auto code = RefusedWith(sent, now);
  if (!code) return 0;
  tLineControl.CloseSer(args);
  ch()->logError(fmt("the running agent was refused by a secure check on this chip (0x%x)", *code));
  return *code;
}

bool SecureGate::RomUnderSecureControl() const {
  const auto rom_ver = tAgentSec.RomVersion();
  return rom_ver && CatchedChipInfo::ChkIntValInSecCtlListApi(static_cast<uint64_t>(*rom_ver)) == 1;
}

// The command that downloaded the agent keeps the chip's facts with the
// waiver; a later command on that agent waives the check for that chip only.
// The ROM version is no fact of the chip's: another chip of the same facts
// is told apart by its ID.
bool SecureGate::WaiverHoldsForChip() {
  ChipSecFacts now;
  const int64_t ret = ReadChipFacts(now, true);
  if (tAgentSec.DownloadedByThisCommand(line_.Runtime().ser.get())) {
    if (ret == 0) tAgentSec.KeepWaivedFor(std::move(now));
    return true;
  }
  if (ret == 0 && tAgentSec.WaivedFor() == now) return true;
  ch()->logWarn(fmt("LoadGetCliSecCtlNeed ROM version 0x%x was reported for another chip, checked",
                    tAgentSec.RomVersion().value_or(0)));
  tAgentSec.ForgetRomVersion();
  return false;
}

int64_t SecureGate::ReadChipFacts(ChipSecFacts& facts, bool with_id) {
  CatchedChipInfo info(line_.ModName);
  FlashSecCtlCtx sec(line_.ModName);
  Bytes id;
  try {
    if (const int64_t ret = tLPCMgr.LPCCatchChipInfo(info)) return ret;
    if (const int64_t ret = tLPCMgr.LPCEFuseGeneralSecRead(sec)) return ret;
    if (with_id)
      if (const int64_t ret = tLPCMgr.LPCMiscChipIdFetch(id)) return ret;
  } catch (const std::exception& e) {
    support::print_trace(e);
    return tessary::LineExceptError;
  }
  facts = facts_of(info, sec);
  facts.id = std::move(id);
  return 0;
}

bool SecureGate::PassHoldsForChip() {
  ChipSecFacts now;
  const int64_t ret = ReadChipFacts(now);
  if (ret == 0 && now == tAgentSec.Facts()) return true;
  ch()->logWarn(ret != 0 ? fmt("LoadGetCliSecCtlNeed chip facts not read (0x%x), passed check dropped", ret)
                         : std::string("LoadGetCliSecCtlNeed another chip than the passed check's, dropped"));
  tAgentSec.Drop();
  return false;
}

void SecureGate::ConfirmPassChip() {
  if (!tAgentSec.AwaitsChip(set_, line_.tLineControl.PortName()) || !PassHoldsForChip()) return;
  tAgentSec.ChipConfirmed();
  ch()->logDebug("the passed check's chip runs the new agent, the pass holds");
}

// The one gate of an irreversible word: a pass left by the agent before
// holds on the chip it judged; images changed since a pass held for this
// set and port are judged again; else the need and the check.
int64_t SecureGate::CheckBeforeIrreversible(const Args& args, const char* flow) {
  if (LineSession::GetCliFlag(args) == 1)
    if (const int64_t refused = AgentRefusedHere(args)) return refused;
  ConfirmPassChip();
  if (tAgentSec.PassedFor(set_, line_.tLineControl.PortName(), args)) {
    if (const auto changed = ChangedSincePass(args)) {
      ch()->log(fmt("%s changed since the secure check passed, checked again", *changed));
      return CheckChanged(args, flow);
    }
  }
  const auto [need_ret, need] = IrreversibleNeed(args);
  if (need_ret != 0) return need_ret;
  if (need != 1) return 0;
  return RunCheck(args, flow);
}

std::pair<int64_t, int64_t> SecureGate::IrreversibleNeed(const Args& args) {
  if (LineSession::GetCliFlag(args) == 1 || !FusedWithNoPass(args)) return LoadGetCliSecCtlNeed(args);
  ch()->log("LoadGetCliSecCtlNeed GetCliFlag 0, a fused chip with no passed check, checked");
  ResetCliSecCtlStat();
  return LoadNeed(args);
}

bool SecureGate::FusedWithNoPass(const args::Configuration& args) {
  if (args.AssoPara().GetHalvery().GetFurtherSecCfg().GetPreSecVerifyEn() == 0) return false;
  if (tAgentSec.PassedFor(set_, line_.tLineControl.PortName(), args) && PassHoldsForChip()) return false;
  // facts that cannot be read are no unfused chip
  ChipSecFacts now;
  return ReadChipFacts(now) != 0 || now.sec_en == 1;
}

int64_t SecureGate::RunCheck(const Configuration& args, const char* flow) {
  const int64_t ret = TryCliAgNewDldSecCtl(args);
  if (ret != 0) ch()->logError(fmt("%s TryCliAgNewDldSecCtl fail %d", flow, ret));
  return ret;
}

int64_t SecureGate::CheckChanged(const Args& args, const char* flow) {
  if (!tAgentSec.PassedFor(set_, line_.tLineControl.PortName(), args) || !PassHoldsForChip()) {
    const auto [need_ret, need] = IrreversibleNeed(args);
    if (need_ret != 0 || need != 1) return need_ret;
    return RunCheck(args, flow);
  }
  ResetCliSecCtlStat();
  const auto [need_ret, need] = LoadNeed(args);
  if (need_ret != 0 || need != 1) return need_ret;
  return RunCheck(args, flow);
}

// The first image the pass read whose file now gives other bytes (or none),
// by its kind.
std::optional<std::string> SecureGate::ChangedSincePass(const args::Configuration& args) {
  const ImageLists& lists = *set_.lists;
  for (const auto* list : {&lists.imglist, &lists.appended_resimg_list, &lists.fleximglist, &lists.pkgflximglist}) {
    for (const auto& info : *list) {
      const image::ImageInfo* id = info ? IdentityOf(lists, *info) : nullptr;
      if (!id || !tAgentSec.CheckedImages().contains(id)) continue;
      const auto [ret, snap] = PrepareSnapshot(line_, args, info, HeadKind::Image, HeadOf(*info));
      if (ret != 0 || !tAgentSec.AsChecked(id, *snap)) return info->imgtype;
    }
  }
  return std::nullopt;
}

namespace secctl {
namespace {

// The single-command flow answers in its log.
class CliReport : public Report {
 public:
  CliReport(SecureGate& op, const args::Configuration& args) : op_(op), args_(args) {}
  void Fail(const std::string& text, bool close, bool error_level) override {
    if (close) op_.tLineControl.CloseSer(args_);
    const std::string line = "TryCliAgNewDldSecCtl " + text;
    if (error_level)
      op_.ch()->logError(line);
    else
      op_.ch()->log(line);
  }
  void OutsideList() override { op_.ch()->logWarn("TryCliAgNewDldSecCtl GetCatchedChipInSecCtlList false "); }
  void NothingToVerify(const std::string&) override {
    op_.ch()->logDebug("TryCliAgNewDldSecCtl GetFeedBackSecEn 0, extern_sec_head_used 0, skip sign verify");
  }
  void Step(const std::string& step_info_str) override { op_.ch()->logDebug("TryCliAgNewDldSecCtl " + step_info_str); }
  void Success() override { op_.ch()->log("TryCliAgNewDldSecCtl success"); }
  std::string KeyTag() const override { return "TryCliAgNewDldSecCtl "; }
  std::string LenTag() const override { return "TryCliAgNewDldSecCtl "; }

 private:
  SecureGate& op_;
  const args::Configuration& args_;
};

// The key the signature checks use, and which checks run.
struct KeyChoice {
  Bytes pubkey_bytes;
  int64_t pubkey_stat = 0;
  bool bl_sign = false;
  bool apcp_sign = false;  // also the secure package-flex images
};

size_t legal_key_len(int64_t is224) { return is224 == 1 ? 56 : 64; }

// Key policy 1: the header key is compared with the chip's, or stands alone
// when the chip reports no security.
std::optional<int64_t> ChoosePolicy1(SecureGate& op, Report& rep, const ChipFacts& f, int64_t sec,
                                     int64_t policy, const Bytes& hd_key, KeyChoice& k) {
  auto c = op.ch();
  k.bl_sign = k.apcp_sign = true;
  if (sec == 1) {
    const Bytes fd_key = op.tSecCtlCtx.GetFeedBackPubK();
    Bytes compared;
    if (f.is224 == 1) {
      compared = fd_key;
      c->logError(rep.KeyTag() + "FdBackPubKBytes used");
    } else {
      compared = op.tSecCtlCtx.GetFdBackComprssPubK();
      c->logError(rep.KeyTag() + "FdBackComprssPubKBytes used");
    }
    k.pubkey_stat = 3;
    if (hd_key != compared) {
      c->logError(rep.KeyTag() + "secure_pubkey_policy 1, ImgBLPubKBytes !=FdBackComparedPubK");
      c->logError(rep.LenTag() + fmt("ImgBLPubKBytes %s", trans(hd_key)));
      rep.Fail(f.summary + "Feedback/Built-in imghd pubkey not match.", true);
      return tessary::ParameterError;
    }
    c->logDebug(rep.LenTag() + fmt("Puk policy 1 , FdBackPubKLen %d ", fd_key.size()));
    // The chip's key is used as it came: check its length first.
    if (fd_key.size() != legal_key_len(f.is224)) {
      c->logError(fmt("FdBackPubKLen  %d unlegal", fd_key.size()));
      rep.Fail(f.summary + fmt("PubKPolicy%d,FdbkSec1,PubKStat3,EH1.", policy) +
                   fmt("FdBackPubKLen  %d unlegal", fd_key.size()),
               true);
      return tessary::ParameterError;
    }
    k.pubkey_bytes = fd_key;
    return std::nullopt;
  }
  if (f.is224 == 1) {
    k.pubkey_bytes = hd_key;
  } else {
    try {
      c->log(fmt("decompress ImgBLPubKBytes %s", trans(hd_key)));
      k.pubkey_bytes = kerrow::decompress_pubk_ecdsa256k1(hd_key);
      c->log(fmt("decompress  ImgBLPubKBytes, pubkey_bytes %s", trans(k.pubkey_bytes)));
    } catch (const std::exception&) {
      c->logError("decompress ImgBLPubKBytes  except");
      rep.Fail(f.summary + "decompress inhd pubk except.", true);
      return tessary::ParameterError;
    }
  }
  k.pubkey_stat = 2;
  return std::nullopt;
}

// Key policy 0 (any value but 1): the chip's key for the bootloader alone.
std::optional<int64_t> ChoosePolicy0(SecureGate& op, Report& rep, const ChipFacts& f, int64_t sec, KeyChoice& k) {
  if (sec != 1) return std::nullopt;
  auto c = op.ch();
  const Bytes fd_key = op.tSecCtlCtx.GetFeedBackPubK();
  c->logDebug(rep.LenTag() + fmt("Puk policy 0, FdBackPubKLen %d ", fd_key.size()));
  if (fd_key.size() != legal_key_len(f.is224)) {
    const std::string bad = fmt("FdBackPubKLen  %d unlegal", fd_key.size());
    c->logError(bad);
    rep.Fail(f.summary + "PubKPolicy0,FdbkSec1,PubKStat1,EH1." + bad, true);
    return tessary::ParameterError;
  }
  k.pubkey_bytes = fd_key;
  k.pubkey_stat = 1;
  k.bl_sign = true;
  return std::nullopt;
}

// The five image checks the key choice asks for; the first failure ends them.
int64_t CheckImages(SecureGate& op, const Configuration& args, Report& rep, int64_t is224, const KeyChoice& k) {
  struct Check {
    bool run;
    const char* fail_text;
    std::function<int64_t()> call;
  };
  const Check checks[] = {
      {true, "Secure Verify BL Image Hash fail", [&] { return op.SecCtlVerifyBLImgHash(args, is224); }},
      {k.bl_sign, "Secure Verify BL Image Sign fail.",
       [&] { return op.SecCtlVerifyBLImgSign(args, is224, k.pubkey_bytes); }},
      {true, "Secure Verify AP+CP Image Hash fail.", [&] { return op.SecCtlVerifyAPCPImgHash(args, is224); }},
      {k.apcp_sign, "Secure Verify AP+CP Image Sign fail.",
       [&] { return op.SecCtlVerifyAPCPImgSign(args, is224, k.pubkey_bytes); }},
      {k.apcp_sign, "Secure Verify PKGFLXAPP Image fail.",
       [&] { return op.SecCtlVerifyPkgflxSecImg(args, is224, SecureGate::kSecPkgflxPrefix, k.pubkey_bytes); }},
  };
  for (const Check& chk : checks) {
    if (!chk.run) continue;
    const int64_t ret = chk.call();
    if (ret != 0) {
      rep.Fail(chk.fail_text, true);
      return ret;
    }
  }
  return 0;
}

}  // namespace

namespace {

// The chip record read, once more when it is not whole or names no listed
// variant. A value when the run ended there.
std::optional<Verdict> CatchRecord(SecureGate& op, Report& rep) {
  CatchedChipInfo& info = op.tCatchedChipInfo;
  for (int attempt = 0; attempt < 2; ++attempt) {
    info.UpdCatchedInfoByFdBkData({});  // an answer without data leaves none behind
    try {
      const int64_t ret = op.tLPCMgr.LPCCatchChipInfo(info);
      if (ret != 0) {
        rep.Fail("Catch Chip Info fail.", true);
        return Verdict::Refuse(ret);
      }
    } catch (const std::exception& e) {
      support::print_trace(e);
      rep.Fail("Catch Chip Info except.", true);
      return Verdict::Refuse(tessary::LineExceptError);
    }
    if (FlashSecCtlCtx::GetCatchedChipInSecCtlList(info) == 1) return std::nullopt;
  }
  return std::nullopt;
}

// A chip whose record names no listed variant needs no check only when its
// fuses say it is unfused and either its ROM version (fed back in this
// command) is not under secure control or the images carry no secure
// header (nothing a listed chip would check either); else it is refused.
Verdict OutsideList(SecureGate& op, const args::Configuration& args, Report& rep) {
  const CatchedChipInfo& info = op.tCatchedChipInfo;
  int64_t code = info.FeedBackRecordWhole() ? tessary::ParameterError : tessary::RspDataLenErr;
  const int64_t ret = op.tLPCMgr.LPCEFuseGeneralSecRead(op.tSecCtlCtx);
  if (ret == 0 && op.tSecCtlCtx.GetFeedBackSecEn() != 1 &&
      (!op.RomUnderSecureControl() || args.extern_sec_head_used == 0)) {
    rep.OutsideList();
    return {Verdict::NotNeeded};
  }
  if (ret != 0) code = ret;
  op.ch()->logError(fmt("chip record %s names no chip under secure control, not judged",
                        trans(info.tFeedBackRecord)));
  rep.Fail("Catch Chip Info fail.", true);
  return Verdict::Refuse(code);
}

}  // namespace

std::optional<Verdict> CatchChipAndFeedback(SecureGate& op, const args::Configuration& args, Report& rep, ChipFacts& facts) {
  CatchedChipInfo& info = op.tCatchedChipInfo;
  if (auto end = CatchRecord(op, rep)) return end;
  const std::string id = info.tCachedChipIdStrVal;
  if (FlashSecCtlCtx::GetCatchedChipInSecCtlList(info) == 0) return OutsideList(op, args, rep);
  facts.is224 = info.GetChipSec224();
  if (info.GetCatchedChipSupRomVer() == 0) {
    rep.Fail("Catched Chip Info " + id + ", " + "para rom version info not support.", true);
    return Verdict::Refuse(tessary::ParameterError);
  }
  facts.summary = "Catch " + id + "," + (info.GetRomVParaInfoExist() == 1 ? "RV Sup[1]," : "RV Sup[/],");
  const int64_t ret = op.tLPCMgr.LPCEFuseGeneralSecRead(op.tSecCtlCtx);
  if (ret != 0) {
    rep.Fail(facts.summary + "FeedBack step not succ.", true, false);
    return Verdict::Refuse(ret);
  }
  return std::nullopt;
}

Verdict VerifyByPolicy(SecureGate& op, const Configuration& args, Report& rep, const ChipFacts& f) {
  const int64_t sec = op.tSecCtlCtx.GetFeedBackSecEn();
  const int64_t eh = args.extern_sec_head_used;
  const int64_t policy = args.secure_pubkey_policy;
  if (sec == 0 && eh == 0) {
    rep.NothingToVerify(f.summary);
    return {Verdict::NotNeeded};
  }
  if (op.tCatchedChipInfo.GetRomVParaInfoExist() == 0) {
    rep.Fail(f.summary + fmt("FdbkSec%d,EH%d, rom version int 0, illegal .", sec, eh), false);
    return Verdict::Refuse(tessary::ParameterError);
  }
  if (sec == 1 && eh == 0) {
    rep.Fail(f.summary + "FdbkSec 1, extern_sec_head_used 0 illegal.", true);
    return Verdict::Refuse(tessary::ParameterError);
  }
  auto [ret_blpubk, hd_key] = op.SecCltGetPubKFrBLImg(args, f.is224);
  if (ret_blpubk != 0) {
    op.ch()->logError(rep.KeyTag() + "SecCltGetPubKFrBLImg fail");
    rep.Fail(f.summary + "Get BL Image head pubkey fail.", false);
    return Verdict::Refuse(ret_blpubk);
  }
  KeyChoice k;
  const auto end = policy == 1 ? ChoosePolicy1(op, rep, f, sec, policy, hd_key, k) : ChoosePolicy0(op, rep, f, sec, k);
  if (end) return Verdict::Refuse(*end);
  rep.Step(f.summary + fmt("PubKPolicy%d,FdbkSec%d,PubKStat%d,EH1.", policy, op.tSecCtlCtx.GetFeedBackSecEn(),
                           k.pubkey_stat));
  const int64_t ret = CheckImages(op, args, rep, f.is224, k);
  if (ret != 0) return Verdict::Refuse(ret);
  rep.Success();
  return {Verdict::Verified};
}

}  // namespace secctl

int64_t SecureGate::TryCliAgNewDldSecCtl(const Configuration& args) {
  ch()->logDebug("TryCliAgNewDldSecCtl start");
  if (GetCliSecCtlLoadStat() != 1) {
    tLineControl.CloseSer(args);
    ch()->logError("TryCliAgNewDldSecCtl GetCliSecCtlLoadStat not match");
    return tessary::ParameterError;
  }
  SetCliSecCtlProcStat();
  secctl::CliReport rep(*this, args);
  read_.clear();
  const secctl::Verdict verdict = secctl::RunTree(*this, args, rep);
  if (verdict.kind == secctl::Verdict::Verified) KeepPass(args);
  return verdict.Code();
}

ChipSecFacts SecureGate::JudgedChip() const { return facts_of(tCatchedChipInfo, tSecCtlCtx); }

void SecureGate::KeepPass(const args::Configuration& args) {
  AgentSecState::Checked checked;
  for (const auto& [key, read] : read_) {
    InstallSnapshot(line_, read.info, read.snap);
    AgentSecState::Image& img = checked[IdentityOf(*set_.lists, *read.info)] = AgentSecState::Of(*read.snap);
    const ImageLabel* label = LabelOf(*set_.lists, *read.info);
    img.stor = label ? FlashOfLabel(*label, args) : -1;
    if (img.stor >= 0 && img.size > 0) img.offset = sallow::GetFlashImgOffst(set_.windows, img.stor, img.addr, img.size);
  }
  tAgentSec.Passed(set_, line_.tLineControl.PortName(), JudgedRecord::Of(args), facts_of(tCatchedChipInfo, tSecCtlCtx),
                   std::move(checked));
}

int64_t SecureGate::BurnAg(const Args& args) {
  const int64_t connected = conn_.BurnAgConnect(args);
  if (connected != 0) return connected;
  auto c = ch();
  const auto [ret_need, need] = LoadGetCliSecCtlNeed(args);
  if (ret_need != 0) return ret_need;
  if (need == 1) {
    if (const int64_t ret = conn_.TryAgDldOrSync(args, 1); ret != 0) return ret;
    if (const int64_t ret = AgentRefusedHere(args)) return ret;
    if (const int64_t ret = TryCliAgNewDldSecCtl(args); ret != 0) {
      c->logError(fmt("Burn TryCliAgNewDldSecCtl fail %d", ret));
      return ret;
    }
  }
  tLineControl.CloseSer(args);
  c->log("Burn OK!");
  return 0;
}

}  // namespace torvane
