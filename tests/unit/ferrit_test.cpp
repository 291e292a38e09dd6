// The run-time control message: packing, the answer check, and filling the
// message from the transfer parameters.
#include <gtest/gtest.h>

#include "common/ferrit.h"
#include "common/tessary.h"
#include "args/args.h"
#include "platform/ventry.h"
#include "support/errors.h"
#include "support/hex.h"

using namespace ferrit;
using support::to_hex;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(RunTmCtlMessage, Packing) {
  PrRunTmCtlParaCls msg;
  EXPECT_EQ(msg.tChipCtlPara.Lenth, 0);
  EXPECT_EQ(msg.tBoardCtlPara.Lenth, 0);
  EXPECT_EQ(to_hex(msg.to_bytes()), "");

  ChipCtlParaCls& chip = msg.GetChipCtl();
  chip.SetAPFlhSize(0x400000 >> 20);
  chip.SetCPFlhSize(0x100000 >> 20);
  // The element is the id 0x20, the length 2, then the two size bytes. CP size 1 sits in bits 1 to
  // 7, giving 0x02, above the verify flag in bit 0; AP size 4 has the last byte to itself.
  EXPECT_EQ(to_hex(chip.to_bytes()), "20020204");
  EXPECT_EQ(chip.Lenth, 2);
  chip.SetVerifyFlhSzNeed(1);
  EXPECT_EQ(to_hex(chip.to_bytes()), "20020304");
  chip.SetVerifyFlhSzNeed(0);

  EXPECT_EQ(to_hex(msg.GetBoardCtl().to_bytes()), "2103000200");
  // Lenth counts the bytes after the length byte. It was 0 on the new message and is filled in by
  // packing, so it means nothing before to_bytes has run.
  EXPECT_EQ(msg.tBoardCtlPara.Lenth, 3);

  msg.SetChipCtlParaEn(3);  // stores 1
  msg.SetBoardCtlParaEn(1);
  EXPECT_EQ(to_hex(msg.to_bytes()), "200202042103000200");
  msg.SetChipCtlParaEn(2);  // stores 0: the chip element is left out
  EXPECT_EQ(msg.ChipCtlParaEn, 0);
  EXPECT_EQ(to_hex(msg.to_bytes()), "2103000200");
  // Writing the field directly skips the setter's masking, so the 3 stays and the board element is
  // dropped.
  msg.BoardCtlParaEn = 3;  // only exactly 1 includes an element
  EXPECT_EQ(to_hex(msg.to_bytes()), "");

  ExtFlhDldCtlIECls& ctl = msg.GetBoardCtl().GetExfFlhDldCtl();
  // The arguments are the need flag, the GPIO number and the level. The need flag goes to bit 0
  // and bit 0 of the frequency value to bit 2, giving 0x05; the GPIO follows in its own byte.
  ctl.SetExtFlhDldCtl(1, 5, 0);
  ctl.SetExtFlhFreqSeq(3);
  EXPECT_EQ(to_hex(ctl.to_bytes()), "0505");
  // The getters return references to the message's own members, so changes made through them reach
  // to_bytes.
  EXPECT_EQ(&msg.GetBoardCtl().GetExfFlhDldCtl(), &msg.tBoardCtlPara.tExfFlhDldCtlIE);
}

TEST(RunTmCtlMessage, MaskedFieldsWrapAndFullBytesRefuseOverflow) {
  ChipCtlParaCls chip;
  chip.SetCPFlhSize(128);  // bits 1..7 keep the low 7 bits only
  chip.SetAPFlhSize(255);
  EXPECT_EQ(to_hex(chip.to_bytes()), "200200ff");
  // The low seven bits of -1 are all ones, and 0x7F << 1 gives 0xFE with the verify flag clear.
  chip.SetCPFlhSize(-1);
  EXPECT_EQ(to_hex(chip.to_bytes()), "2002feff");
  // The AP size fills a whole byte and is not masked. The setter takes any value, and packing
  // refuses those outside 0 to 255.
  chip.SetAPFlhSize(256);
  EXPECT_THROW(chip.to_bytes(), support::OverflowError);
  chip.SetAPFlhSize(-1);
  EXPECT_THROW(chip.to_bytes(), support::OverflowError);

  BoardCtlParaCls board;
  board.GetExfFlhDldCtl().SetExtFlhDldCtl(0, 256, 1);
  EXPECT_THROW(board.to_bytes(), support::OverflowError);
  // 255 is the largest GPIO value that fits, so the next throw can come only from the IO voltage
  // byte.
  board.GetExfFlhDldCtl().SetExtFlhDldCtl(0, 255, 1);
  board.SetPwrIO18Or33(300);
  EXPECT_THROW(board.to_bytes(), support::OverflowError);

  PrRunTmCtlParaCls msg;
  msg.SetChipCtlParaEn(1);
  msg.SetBoardCtlParaEn(1);
  msg.GetBoardCtl().IEI = 0x121;
  EXPECT_THROW(msg.to_bytes(), support::OverflowError);  // no partial message
}

TEST(RunTmCtlAnswer, Verdicts) {
  struct Case {
    support::Bytes reply;
    int64_t verdict;
  };
  // Bit 0 of the first byte decides the verdict: 0x01 passes whatever the other bytes hold, and
  // 0x06 fails although bits 1 and 2 are set. A reply that is not exactly four bytes is a
  // parameter error, even with bit 0 set.
  const Case cases[] = {
      {{0x07, 0, 0, 0}, 0},
      {{0x01, 0xff, 0xff, 0xff}, 0},
      {{0x06, 0, 0, 0}, tessary::RunTmCtlParaVerifyErr},
      {{0x01}, tessary::ParameterError},
      {{}, tessary::ParameterError},
      {{0x07, 0, 0, 0, 0}, tessary::ParameterError},
  };
  for (const auto& c : cases) {
    PrRunTmCtlResultCls r;
    r.from_bytes(c.reply);
    EXPECT_EQ(r.VerifyPrRunTmCtlRst(), c.verdict) << to_hex(c.reply);
  }
  PrRunTmCtlResultCls r;
  r.from_bytes({0x07, 0, 0, 0});
  EXPECT_EQ(r.RunTmCtlSuc + r.ChipCtlParaSuc + r.BoardCtlParaSuc, 3);
  // An empty reply updates the stored length but not the flags, so the flags alone may be left
  // from an earlier reply. The verdict has to look at the length too.
  r.from_bytes({});  // flags stay
  EXPECT_EQ(r.ResultBytesLen, 0);
  EXPECT_EQ(r.RunTmCtlSuc + r.ChipCtlParaSuc + r.BoardCtlParaSuc, 3);
}

namespace {

args::Args with_trans_para() {
  args::Args a;
  a.tTransPara = std::make_shared<args::TransParaClass>();
  return a;
}

template <typename F>
std::string logged(F f) {
  // The checks look for debug lines, which a higher level would suppress.
  ventry::LogMgr::setLevel(ventry::Level::Debug);
  CaptureStderr();
  f();
  return GetCapturedStderr();
}

}  // namespace

TEST(GetPrRunTmCtlPara, MissingOrDisabled) {
  args::Args none;
  PrRunTmCtlParaCls msg;
  std::string out = logged([&] { EXPECT_EQ(GetPrRunTmCtlPara(none, msg), tessary::ParameterError); });
  EXPECT_NE(out.find("[Ferrit] ERROR GetPrRunTmCtlPara args.tTransPara attr not exist"), std::string::npos) << out;

  args::Args a = with_trans_para();
  a.tTransPara->GetAssoPara().chip_ctl_para_en = 1;  // not read while disabled
  out = logged([&] { EXPECT_EQ(GetPrRunTmCtlPara(a, msg), 0); });
  EXPECT_NE(out.find("[Ferrit] DEBUG GetPrRunTmCtlPara pr_runtime_ctrl_en not enabled"), std::string::npos) << out;
  EXPECT_EQ(msg.GetRunTmCtlEn(), 0);
  EXPECT_EQ(msg.ChipCtlParaEn, 0);
  EXPECT_TRUE(msg.to_bytes().empty());
}

TEST(GetPrRunTmCtlPara, FillsTheEnabledElements) {
  args::Args a = with_trans_para();
  auto& asso = a.tTransPara->GetAssoPara();
  // Any non-zero value such as 2 enables the control as a whole, but the chip and board elements
  // have their own switches, so the message still packs to nothing.
  asso.pr_runtime_ctrl_en = 2;
  PrRunTmCtlParaCls msg;
  std::string out = logged([&] { EXPECT_EQ(GetPrRunTmCtlPara(a, msg), 0); });
  EXPECT_NE(out.find("[Ferrit] DEBUG GetPrRunTmCtlPara pr_runtime_ctrl_en enabled"), std::string::npos) << out;
  EXPECT_EQ(msg.GetRunTmCtlEn(), 2);  // stored unchanged
  EXPECT_TRUE(msg.to_bytes().empty());

  asso.chip_ctl_para_en = 1;
  asso.ap_flash_size = 0x180000;  // 1.5 MB gives 1
  asso.cp_flash_size = 0x8000000;  // 128 MB keeps no bits
  asso.verify_flash_size_need = 1;
  asso.board_ctl_para_en = 1;
  asso.io_vol_18_or_33 = 1;
  asso.ext_flash_pwrctl_need = 1;
  asso.ext_flash_pwrctl_gpio = 9;
  asso.ext_flash_pctlgpio_lvl = 0;
  asso.ext_flash_freq_seq = 2;  // bit 0 only
  PrRunTmCtlParaCls full;
  EXPECT_EQ(GetPrRunTmCtlPara(a, full), 0);
  EXPECT_EQ(full.tChipCtlPara.ApFlhSz, 1);
  EXPECT_EQ(full.tChipCtlPara.CpFlhSz, 128);
  // In the chip part, CP size 128 loses its only bit, leaving the verify flag: 0x01, then AP size
  // 1. In the board part come IO voltage 1, a control byte with just the need bit, and GPIO 9.
  EXPECT_EQ(to_hex(full.to_bytes()), "20020101" "2103010109");

  // A clear chip bit leaves the chip values as they were.
  asso.chip_ctl_para_en = 0;
  // 0x400000 would give 4 if it were read; the 1 seen below is left from the previous fill of the
  // same message.
  asso.ap_flash_size = 0x400000;
  EXPECT_EQ(GetPrRunTmCtlPara(a, full), 0);
  EXPECT_EQ(full.tChipCtlPara.ApFlhSz, 1);
  EXPECT_EQ(to_hex(full.to_bytes()), "2103010109");
}
