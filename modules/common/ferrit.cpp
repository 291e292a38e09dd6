/*
 * Packs run-time control settings into the byte message and unpacks the agent's answer.
 * GetPrRunTmCtlPara wraps the association record in a by-name getter and hands it to
 * FillPrRunTmCtlPara, which also takes a caller's own getter, so both sources follow the same fill
 * rules. The fill stores integers without range checks; to_bytes masks the bit fields and throws
 * for full bytes that don't fit. For an answer, from_bytes must run before VerifyPrRunTmCtlRst,
 * which judges only stored fields.
 */
#include "common/ferrit.h"

#include <stdexcept>
#include <string_view>

#include "common/tessary.h"
#include "args/args.h"
#include "platform/ventry.h"
#include "support/errors.h"

namespace ferrit {
namespace {

std::shared_ptr<ventry::Channel> channel() {
  static const std::shared_ptr<ventry::Channel> ch = ventry::LogMgr().ModLog(ModName);
  return ch;
}

// One full byte, as the host's int.to_bytes(1) refuses anything else.
uint8_t full_byte(int64_t v) {
  if (v < 0) throw support::OverflowError("can't convert negative int to unsigned");
  if (v > 0xFF) throw support::OverflowError("int too big to convert");
  return static_cast<uint8_t>(v);
}

}  // namespace

support::Bytes ChipCtlParaCls::to_bytes() {
  uint8_t iei = full_byte(IEI);
  Lenth = 2;
  // Verify flag in bit 0, CP size in bits 1 to 7: flag 1 and 8 MB give 1 + 16 = 0x11, while 128 MB
  // would be sent as 0.
  uint8_t bytes1_val = static_cast<uint8_t>((VerifyFlhSzNeed & 1) + ((CpFlhSz & 0x7F) << 1));
  return {iei, full_byte(Lenth), bytes1_val, full_byte(ApFlhSz)};
}

support::Bytes ExtFlhDldCtlIECls::to_bytes() const {
  // Need 1, level 1 and frequency 0 give 0x03.
  uint8_t pwrctl_byte1 = static_cast<uint8_t>((ExtFlhPwrCtlNeed & 1) + ((ExtFlhPCtlGpioLvl & 1) << 1) +
                                              ((ExtFlhFreqSeq & 1) << 2));
  return {pwrctl_byte1, full_byte(ExtFlhPwrCtlGpio)};
}

support::Bytes BoardCtlParaCls::to_bytes() {
  uint8_t iei = full_byte(IEI);
  support::Bytes EFDldCtlData = tExfFlhDldCtlIE.to_bytes();
  // Counts the voltage byte and the two control bytes, so 3; the IEI and the length byte itself
  // are left out.
  Lenth = static_cast<int64_t>(EFDldCtlData.size()) + 1;
  support::Bytes out{iei, full_byte(Lenth), full_byte(PwrIO18_or_33)};
  out.insert(out.end(), EFDldCtlData.begin(), EFDldCtlData.end());
  return out;
}

support::Bytes PrRunTmCtlParaCls::to_bytes() {
  support::Bytes out;
  // Exactly 1 is required: the setter keeps bit 0 alone, but a direct write of 3 to the field
  // would drop the element.
  if (ChipCtlParaEn == 1) {
    support::Bytes chip = tChipCtlPara.to_bytes();
    out.insert(out.end(), chip.begin(), chip.end());
  }
  if (BoardCtlParaEn == 1) {
    support::Bytes board = tBoardCtlPara.to_bytes();
    out.insert(out.end(), board.begin(), board.end());
  }
  return out;
}

void PrRunTmCtlResultCls::from_bytes(const support::Bytes& data) {
  // Recorded before the empty check, so an empty answer fails the later length test even though
  // old flags remain.
  ResultBytesLen = static_cast<int64_t>(data.size());
  if (data.empty()) return;
  RunTmCtlSuc = data[0] & 1;
  ChipCtlParaSuc = (data[0] >> 1) & 1;
  BoardCtlParaSuc = (data[0] >> 2) & 1;
}

int64_t PrRunTmCtlResultCls::VerifyPrRunTmCtlRst() const {
  if (ResultBytesLen != 4) return tessary::ParameterError;
  if (RunTmCtlSuc != 1) return tessary::RunTmCtlParaVerifyErr;
  return 0;
}

int64_t GetPrRunTmCtlPara(const args::Configuration& args, PrRunTmCtlParaCls& rec) {
  if (!args.tTransPara) {
    channel()->logError("GetPrRunTmCtlPara args.tTransPara attr not exist");
    return tessary::ParameterError;
  }
  const args::TrAssoParaClass& asso = args.tTransPara->GetAssoPara();
  using A = args::TrAssoParaClass;
  // Each name FillPrRunTmCtlPara asks for needs an entry here; a missing one ends in the
  // logic_error below.
  static const std::pair<std::string_view, const int64_t& (A::*)() const> getters[] = {
      {"GetRunTMCtrlEn", &A::GetRunTMCtrlEn},           {"GetChipCtlParaEn", &A::GetChipCtlParaEn},
      {"GetAPFlhSize", &A::GetAPFlhSize},               {"GetCPFlhSize", &A::GetCPFlhSize},
      {"GetVerifyFlhSzNeed", &A::GetVerifyFlhSzNeed},   {"GetBoardCtlParaEn", &A::GetBoardCtlParaEn},
      {"GetIOVol18Or33", &A::GetIOVol18Or33},           {"GetExtFlhPwrCtlNeed", &A::GetExtFlhPwrCtlNeed},
      {"GetExtFlhPwrCtlGpio", &A::GetExtFlhPwrCtlGpio}, {"GetExtFlhPctlGpioLvl", &A::GetExtFlhPctlGpioLvl},
      {"GetExtFlhFreqSeq", &A::GetExtFlhFreqSeq}};
  return FillPrRunTmCtlPara(
      [&](const char* name) -> int64_t {
        for (const auto& [n, f] : getters)
          if (n == name) return (asso.*f)();
        throw std::logic_error(std::string("no association getter ") + name);
      },
      rec);
}

int64_t FillPrRunTmCtlPara(const AssoGetter& get, PrRunTmCtlParaCls& rec) {
  auto log = channel();
  int64_t pr_runtime_ctrl_en = get("GetRunTMCtrlEn");
  // Off also returns 0 and leaves rec untouched, so the result alone doesn't show whether anything
  // was filled.
  if (pr_runtime_ctrl_en == 0) {
    log->logDebug("GetPrRunTmCtlPara pr_runtime_ctrl_en not enabled");
    return 0;
  }
  log->logDebug("GetPrRunTmCtlPara pr_runtime_ctrl_en enabled");
  rec.SetRunTmCtlEn(pr_runtime_ctrl_en);

  int64_t chip_ctl_para_en = get("GetChipCtlParaEn");
  rec.SetChipCtlParaEn(chip_ctl_para_en);
  if (chip_ctl_para_en & 1) {
    const int64_t ap_flash_size = get("GetAPFlhSize");
    const int64_t cp_flash_size = get("GetCPFlhSize");
    ChipCtlParaCls& chip = rec.GetChipCtl();
    // The shift drops part megabytes: 1572864 bytes become 1. A size of 256 MB is stored here but
    // makes to_bytes throw.
    chip.SetAPFlhSize(ap_flash_size >> 20);  // whole MB
    chip.SetCPFlhSize(cp_flash_size >> 20);
    chip.SetVerifyFlhSzNeed(get("GetVerifyFlhSzNeed"));
  }

  int64_t board_ctl_para_en = get("GetBoardCtlParaEn");
  rec.SetBoardCtlParaEn(board_ctl_para_en);
  if ((board_ctl_para_en & 1) == 0) return 0;
  rec.GetBoardCtl().SetPwrIO18Or33(get("GetIOVol18Or33"));
  // All four are read before any is stored, so a throwing getter leaves the download control as it
  // was.
  const int64_t pwr_need = get("GetExtFlhPwrCtlNeed");
  const int64_t pwr_gpio = get("GetExtFlhPwrCtlGpio");
  const int64_t gpio_lvl = get("GetExtFlhPctlGpioLvl");
  const int64_t freq_seq = get("GetExtFlhFreqSeq");
  ExtFlhDldCtlIECls& ctl = rec.GetBoardCtl().GetExfFlhDldCtl();
  ctl.SetExtFlhFreqSeq(freq_seq);
  ctl.SetExtFlhDldCtl(pwr_need, pwr_gpio, gpio_lvl);
  return 0;
}

}  // namespace ferrit
