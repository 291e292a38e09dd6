// The host's request and result records of the hand-off and the module
// helpers: load-call counting, wrap-call contexts, download sizes, number
// texts and the fatal error's text.
#include <gtest/gtest.h>

#include "args/host_records.h"
#include "args/ld_call_para.h"
#include "args/wrap_call_ctx.h"
#include "flash/handoff/module_helpers.h"
#include "helpers/log_capture.h"

using namespace args;
using testing_host::LogCapture;

// A record that nobody has assigned answers 0 to the check and to the load call, which also logs
// step 0 as an error. The other tests therefore call an assigning setter and then a step setter
// before the first load.
TEST(LdCallPara, NewRecordIsRefused) {
  LdCallParaClass r;
  EXPECT_EQ(r.ChkParaAssValid(), 0);
  LogCapture cap;
  EXPECT_EQ(r.TestAndSetP2ILdStat(), 0);
  EXPECT_TRUE(cap.has(" TestAndSetP2ILdStat Entry"));
  EXPECT_TRUE(cap.has(" TestAndSetP2ILdStat p2iload_cur_step 0 err"));
  // Assigning the value 3 by hand still gives 0, so a nonzero cur_assigned_para is not enough to
  // be valid.
  r.cur_assigned_para = LdCallParaClass::update_real_chipinfo_ass_para;
  EXPECT_EQ(r.ChkParaAssValid(), 0);
}

TEST(LdCallPara, InternalEmptyCountsNothing) {
  LdCallParaClass r;
  r.SetInterEmptyAssPara();
  r.SetP2IPrSelGenLdStep();
  EXPECT_EQ(r.ChkParaAssValid(), 1);
  // After SetP2ICallAssPara this step refuses a second load; under the internal empty assignment
  // three loads in a row pass and the counter stays at 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.TestAndSetP2ILdStat(), 1);
  EXPECT_EQ(r.p2iload_prselgen_hitcnt, 0);
}

// Per step: the results of three loads and the error flag after them.
TEST(LdCallPara, RepeatsPerStep) {
  struct Case {
    void (LdCallParaClass::*set_step)();
    int64_t LdCallParaClass::*hitcnt;
    int64_t LdCallParaClass::*hiterr;
    std::vector<int64_t> results;
    const char* err_text;
  };
  // The prepare step lets repeats through with 1 and merely flags them, while the other two answer
  // 0 from the second load on.
  const Case cases[] = {
      {&LdCallParaClass::SetP2IPrepLdStep, &LdCallParaClass::p2iload_prepstep_hitcnt,
       &LdCallParaClass::p2iload_prepstep_hiterr, {1, 1, 1}, "prepare_step err"},
      {&LdCallParaClass::SetP2IPrSelGenLdStep, &LdCallParaClass::p2iload_prselgen_hitcnt,
       &LdCallParaClass::p2iload_prselgen_hiterr, {1, 0, 0}, "prsel_gen_step err"},
      {&LdCallParaClass::SetP2IPkgRgLdStep, &LdCallParaClass::p2iload_pkgregen_hitcnt,
       &LdCallParaClass::p2iload_pkgregen_hiterr, {1, 0, 0}, "pkgregen_step err"},
  };
  for (const auto& c : cases) {
    LdCallParaClass r;
    r.SetP2ICallAssPara();
    (r.*c.set_step)();
    LogCapture cap;
    for (size_t i = 0; i < c.results.size(); ++i) {
      EXPECT_EQ(r.TestAndSetP2ILdStat(), c.results[i]) << c.err_text << " load " << i;
      EXPECT_EQ(r.*c.hiterr, i == 0 ? 0 : 1);
    }
    // Refused loads still raise the counter to 3, and the error text is logged for the second and
    // third load alone.
    EXPECT_EQ(r.*c.hitcnt, 3);
    EXPECT_EQ(cap.count(c.err_text), 2u);
  }
}

TEST(LdCallPara, StepSetAgainIsARepeatAndResetClears) {
  LdCallParaClass r;
  r.SetP2ICallAssPara();
  r.SetP2IPrepLdStep();
  r.TestAndSetP2ILdStat();
  r.SetP2IPkgRgLdStep();
  r.TestAndSetP2ILdStat();
  // Going to another step and back does not restart the count: the next load is the prepare step's
  // second, so its counter reaches 2 and its flag is set, though the load still answers 1.
  r.SetP2IPrepLdStep();
  EXPECT_EQ(r.TestAndSetP2ILdStat(), 1);
  EXPECT_EQ(r.p2iload_prepstep_hitcnt, 2);
  EXPECT_EQ(r.p2iload_prepstep_hiterr, 1);
  r.SetP2ILdPrepLogPend();
  r.SetP2IPrSelLoadChged();
  r.__reset__();
  EXPECT_EQ(r.cur_assigned_para, 0);
  EXPECT_EQ(r.p2iload_cur_step, 0);
  EXPECT_EQ(r.p2iload_prepstep_hitcnt + r.p2iload_pkgregen_hitcnt + r.p2iload_prepstep_hiterr, 0);
  EXPECT_EQ(r.ChkP2ILdPrepLogPend() + r.ChkP2IPrSelLoadChged(), 0);
  EXPECT_EQ(LdCallParaClass::update_real_chipinfo_ass_para, 3);
}

TEST(WrapCallCtx, DiverseKindsMatchByKindAndTag) {
  using V = WrClDivrsCtxValidator;
  std::shared_ptr<WrapCallDiverseCtxBase> chip = std::make_shared<WrapClDvsChipInfoCtx>();
  std::shared_ptr<WrapCallDiverseCtxBase> ver = std::make_shared<WrapClDvsPreSecDldEnVerifyCtx>();
  EXPECT_EQ(V::GetObjClsMatch<WrapClDvsChipInfoCtx>(chip), 1);
  EXPECT_EQ(V::GetObjClsMatch<WrapClDvsPreSecDldEnVerifyCtx>(chip), 0);
  EXPECT_EQ(V::GetObjClsMatch<WrapCallDiverseCtxBase>(chip), 0);  // the base has no tag
  EXPECT_EQ(V::GetObjClsMatch<WrapClDvsPreSecDldEnVerifyCtx>(ver), 1);
  EXPECT_EQ(V::GetObjClsMatch<WrapClDvsChipInfoCtx>(nullptr), 0);

  // A type derived from the chip-information context would pass a cast to it, so the answer 0
  // comes from the changed CtxMsg.
  struct Retagged : WrapClDvsChipInfoCtx {
    std::optional<std::string> CtxMsg() const override { return std::string("other"); }
  };
  EXPECT_EQ(V::GetObjClsMatch<WrapClDvsChipInfoCtx>(std::make_shared<Retagged>()), 0);
}

TEST(WrapCallCtx, AnswerReplacesStepsAccumulate) {
  WrapCallCtxClass w;
  EXPECT_TRUE(w.CmdStr.empty() && w.CallParaBytes.empty() && w.CallRspBytes.empty());
  EXPECT_FALSE(w.tWrapClDvsCtx);
  // Fetched before any step is recorded, yet it shows both later on: the getter hands out the
  // record's own list, not a copy.
  auto steps = w.GetRecStepInfoList();
  w.RecToStepInfoList("a");
  w.RecToStepInfoList("b");
  EXPECT_EQ(*steps, (StepInfoList{"a", "b"}));
  w.SetCallRspBytes({1, 2});
  w.SetCallRspBytes({});
  EXPECT_TRUE(w.GetCallRspBytes().empty());
}

TEST(DldInfo, SizesPerTypeAndSelection) {
  DldInfoClass d;
  EXPECT_EQ(d.GetImgDldSizeSelected({"system"}), 0);
  d.UpdImgDldSize("bootloader", 100);
  d.UpdImgDldSize("system", 200);
  EXPECT_EQ(d.total_dld_size, 300);
  // The selection is summed entry by entry, so a name given twice counts twice: 100 + 200 + 100 =
  // 400. Unknown names add 0.
  EXPECT_EQ(d.GetImgDldSizeSelected({"bootloader", "system", "bootloader"}), 400);
  EXPECT_EQ(d.GetImgDldSizeSelected({"x", "y"}), 0);
  // A second size for a type replaces the stored one but is added to the total in full: 300 + 150
  // = 450, while the stored sizes now sum to 350.
  d.UpdImgDldSize("bootloader", 150);
  EXPECT_EQ(*d.find("bootloader"), 150);
  EXPECT_EQ(d.total_dld_size, 450);
  EXPECT_EQ(d.dld_size_dict.front().first, "bootloader");  // replaced in place
  d.reset();
  EXPECT_EQ(d.total_dld_size, 0);
  EXPECT_TRUE(d.dld_size_dict.empty());

  QueryAgDldClass q;
  EXPECT_EQ(q.GetAgDldValid(), 0);
  q.AgDownloadStatusVar = AgDownloadStatus;
  EXPECT_EQ(q.GetAgDldValid(), 1);
  q.reset();
  EXPECT_EQ(q.GetAgDldValid(), 0);
}

TEST(ModuleHelpers, NumberTexts) {
  using torvane::arg_auto_int;
  using torvane::StringToInt;
  // Digits without a prefix are read as hexadecimal. FFFFFFFF still passes, while 100000000, read
  // as 4294967296, is one above it and is refused.
  EXPECT_EQ(StringToInt("FFFFFFFF"), 4294967295);
  EXPECT_EQ(StringToInt("0x10"), 16);
  EXPECT_EQ(StringToInt("-1"), -1);
  try {
    StringToInt("100000000");
    FAIL();
  } catch (const support::ValueError& e) {
    EXPECT_STREQ(e.what(), "100000000 large than int32");
  }
  EXPECT_THROW(StringToInt("1" + std::string(40, '0')), support::ValueError);
  EXPECT_THROW(StringToInt("xyz"), support::ValueError);
  EXPECT_EQ(arg_auto_int("0x1F"), 31);
  EXPECT_EQ(arg_auto_int("0b101"), 5);
  EXPECT_EQ(arg_auto_int(" 17 "), 17);
  // Here the prefix picks the base, and a leading zero without a base letter is refused, not read
  // as octal 15 or decimal 17.
  EXPECT_THROW(arg_auto_int("017"), support::ValueError);
}

TEST(ModuleHelpers, TransAndFatalText) {
  EXPECT_EQ(torvane::FatalErrorWithResultText("m", 8196), "m (result was 0x2004)");
  EXPECT_EQ(torvane::FatalErrorWithResultText("m", 0), "m (result was 0x0)");
  // The sign goes before the 0x, so a negative result is not shown as its two's complement.
  EXPECT_EQ(torvane::FatalErrorWithResultText("m", -5), "m (result was -0x5)");
  EXPECT_STREQ(torvane::FatalErrorWithResult("m", 2).what(), "m (result was 0x2)");
}

TEST(ModuleHelpers, TestLogWritesToTheNamedChannel) {
  LogCapture cap;
  torvane::TestLog("Para", "12");
  EXPECT_TRUE(cap.has("Para"));
  EXPECT_TRUE(cap.has(" lineno: 12 "));
}
