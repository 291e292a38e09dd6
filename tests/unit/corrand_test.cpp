// The step machine of a package run, its phases and its regenerated items.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ventry.h"
#include "support/errors.h"
#include "product/corrand.h"

using corrand::PkgRgCfgInfo;
using corrand::PkgRgCfgItem;
using corrand::PkgRgMdSynCtl;

namespace {

using Move = std::function<void(PkgRgMdSynCtl&)>;
// The step number is captured by value, so the move can sit in a case table long after this call
// has returned.
Move step(int64_t s) {
  return [s](PkgRgMdSynCtl& c) { c.SetCurStepVal(s); };
}
Move suc(int64_t s) {
  return [s](PkgRgMdSynCtl& c) { c.MarkSuc(s, "mark"); };
}
Move fail(int64_t s) {
  return [s](PkgRgMdSynCtl& c) { c.MarkFail(s, "mark"); };
}

// Step s lands in bit s-1, so a machine where step 3 alone is available gives 0x04. This relies on
// ChkAvail answering exactly 0 or 1.
int avail_bits(const PkgRgMdSynCtl& c) {
  int bits = 0;
  for (int s = 1; s <= 8; ++s) bits |= c.ChkAvail(s) << (s - 1);
  return bits;
}

// The moves run in order on a fresh machine; the other fields are the state expected afterwards.
// In both bitmaps step s is bit s-1, so success on steps 1 and 2 reads 0x03.
struct StepCase {
  const char* name;
  std::vector<Move> moves;
  int64_t cur, prev, suc_bits, fail_bits;
  int avail;  // one bit per step whose availability test answers 1
};

}  // namespace

TEST(StepMachine, MovesAndMarks) {
  // Being on step 3 is not enough to make it available: the previous step must be 2 and the
  // success bits exactly 0x03. Entering step 3 twice makes the previous step 3, and an extra mark
  // on step 3 gives 0x07; both rows expect 0. A failure mark on step 1 changes nothing, and step 9
  // is stored as given but opens no step.
  const std::vector<StepCase> cases = {
      {"fresh", {}, 0, 0, 0, 0, 0x01},
      {"moved to 1", {step(1)}, 1, 0, 0, 0, 0x01},
      {"1 marked, moved to 2", {step(1), suc(1), step(2)}, 2, 1, 0x01, 0, 0x02},
      {"ready for pre-extraction", {step(1), suc(1), step(2), suc(2), step(3)}, 3, 2, 0x03, 0, 0x04},
      {"step 3 twice", {step(1), suc(1), step(2), suc(2), step(3), step(3)}, 3, 3, 0x03, 0, 0},
      {"exact bitmap", {step(2), suc(1), suc(2), suc(3), step(3)}, 3, 2, 0x07, 0, 0},
      {"failure mark does not block", {step(2), fail(1), suc(1), suc(2), step(3)}, 3, 2, 0x03, 0x01, 0x04},
      {"both marks on one step", {suc(3), fail(3)}, 0, 0, 0x04, 0x04, 0},
      {"mark off the current step", {suc(7)}, 0, 0, 0x40, 0, 0},
      {"out of range step", {step(4), step(9)}, 9, 4, 0, 0, 0},
      {"whole run", {step(1), suc(1), step(2), suc(2), step(3), suc(3), step(4), suc(4), step(5), suc(5), step(6),
                     suc(6), step(7), suc(7), step(8)},
       8, 7, 0x7F, 0, 0x80},
  };
  for (const auto& c : cases) {
    // A new machine for each row, since marks add up and would carry over into the next one.
    PkgRgMdSynCtl m;
    for (const auto& mv : c.moves) mv(m);
    EXPECT_EQ(m.GetCurStep(), c.cur) << c.name;
    EXPECT_EQ(m.step_prev, c.prev) << c.name;
    EXPECT_EQ(m.GetSucBitMap(), c.suc_bits) << c.name;
    EXPECT_EQ(m.GetFailBitMap(), c.fail_bits) << c.name;
    EXPECT_EQ(avail_bits(m), c.avail) << c.name;
    // 0x04 is the success bit of step 3. The row with both marks on that step shows that a failure
    // mark does not take the success back.
    EXPECT_EQ(m.ChkPreExtSuc(), (c.suc_bits & 0x04) != 0) << c.name;
    // With the current step at 0 or 9 all eight queries must answer 0.
    for (int s = 1; s <= 8; ++s) EXPECT_EQ(m.ChkCurStep(s), c.cur == s ? 1 : 0) << c.name << s;
  }
}

TEST(StepMachine, NamedFormsAndLogLine) {
  PkgRgMdSynCtl m;
  EXPECT_EQ(m.ChkPrevStepIdle(), 1);
  EXPECT_EQ(m.ChkPrSelGenAvail(), 1);
  m.SetCurPostExtStep();
  EXPECT_EQ(m.ChkCurStepPostExt(), 1);
  // Moving on pushes the current step into the previous one, which is why post-extraction is now
  // found by the previous-step query.
  m.SetCurDumpRecStep();
  EXPECT_EQ(m.ChkPrevStepPostExt(), 1);
  EXPECT_EQ(m.ChkCurStepDumpRec(), 1);
  testing::internal::CaptureStderr();
  m.SetTgtSynSuc();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Step7, SetTgtSynSuc"), std::string::npos) << err;
  // Step 7 is bit 6, so its mark is 1 << 6 = 0x40.
  EXPECT_EQ(m.GetSucBitMap(), 0x40);
  // The tables above write steps as plain numbers, so these values must hold for their bit masks
  // to mean the same steps.
  EXPECT_EQ(m.GetFirstStepVal(), 1);
  EXPECT_EQ(m.GetPreExtStepVal(), 3);
  EXPECT_EQ(m.GetPostExtStepVal(), 4);
  EXPECT_EQ(m.GetLastStepVal(), 8);
}

TEST(StepMachine, ResetKeepsCopyFlagAndCounter) {
  PkgRgMdSynCtl m;
  // A second owner of the item store. It shows below that reset empties the same object and does
  // not swap in a new one, so pointers taken earlier stay in step with the machine.
  auto info = m.pkg_rgcfginfo;
  // From here the state is moved off its defaults, so that a field reset forgets to clear, or
  // clears by mistake, shows up in the checks below.
  m.SetCurStepVal(5);
  m.SetPreExtSuc();
  m.SetPrSelGenCfgMasked();
  m.SetPostGenCfgPhase();
  m.FinPostGenCfgPhase();
  m.SetCargSyncMode(1);
  m.SetDrMdRollCondHit(1);
  m.SetPrSelCfgUpdFlag(1);
  m.SetRegenCfgUpdFlag(1);
  m.SetRegenTgtCopyUpdFlag(1);
  m.IncDumpNeedStepsCnt();
  m.pkg_rgcfginfo->AppendItem("system", PkgRgCfgItem("syspath", "a.bin"));
  m.reset();
  EXPECT_EQ(m.pkg_rgcfginfo, info);
  EXPECT_TRUE(info->GetCfgKeys().empty());
  EXPECT_EQ(m.GetCurStep(), 0);
  EXPECT_EQ(m.step_prev, 0);
  EXPECT_EQ(m.GetSucBitMap(), 0);
  EXPECT_EQ(m.cur_gen_cfg_phase, 0);
  EXPECT_EQ(m.gen_cfg_phase_finish_bitmap, 0);
  EXPECT_EQ(m.gen_cfg_phase_mask_bitmap, 0);
  // The unset sync mode is -1, not 0 as for the other fields.
  EXPECT_EQ(m.GetCargSyncMode(), -1);
  EXPECT_EQ(m.GetDrMdRollCondHit(), 0);
  EXPECT_EQ(m.GetPrSelCfgUpdFlag(), 0);
  EXPECT_EQ(m.GetRegenCfgUpdFlag(), 0);
  // The target copy flag and the step counter are the two values that outlive a reset; code that
  // needs them at zero cannot rely on reset for it.
  EXPECT_EQ(m.GetRegenTgtCopyUpdFlag(), 1);
  EXPECT_EQ(m.GetDumpNeedStepsCnt(), 1);
}

namespace {

using PhaseMove = std::function<void(PkgRgMdSynCtl&)>;

// Both readiness answers are taken after the moves have run on a fresh machine.
struct PhaseCase {
  const char* name;
  std::vector<PhaseMove> moves;
  int rdy_prsel, rdy_post;
  const char* post_log;  // expected debug line of ChkRdyForPostGenCfg, "" for none
};

}  // namespace

TEST(GenCfgPhases, Readiness) {
  auto masked = [](PkgRgMdSynCtl& c) { c.SetPrSelGenCfgMasked(); };
  auto clr = [](PkgRgMdSynCtl& c) { c.ClrPrSelGenCfgMask(); };
  auto prsel = [](PkgRgMdSynCtl& c) { c.SetPrSelGenCfgPhase(); };
  auto fin_prsel = [](PkgRgMdSynCtl& c) { c.FinPrSelGenCfgPhase(); };
  auto post = [](PkgRgMdSynCtl& c) { c.SetPostGenCfgPhase(); };
  auto fin_post = [](PkgRgMdSynCtl& c) { c.FinPostGenCfgPhase(); };
  // Pre-selection is ready while no phase has been entered, masked or not. The post phase is ready
  // in two ways: pre-selection masked and no phase entered, or pre-selection entered and finished.
  // Masking and then entering it anyway gives 0 and a line of its own. The finish bit of the post
  // phase alone opens nothing.
  const std::vector<PhaseCase> cases = {
      {"fresh", {}, 1, 0, ""},
      {"masked", {masked}, 1, 1, "ChkRdyForPostGenCfg 1 0 0"},
      {"masked then entered", {masked, prsel}, 0, 0,
       "ChkRdyForPostGenCfg prod_sel_gen_cfg_phase masked, cur_gen_cfg_phase 1 not valid"},
      {"entered, not finished", {prsel}, 0, 0, "ChkRdyForPostGenCfg 1 1 0"},
      {"entered and finished", {prsel, fin_prsel}, 0, 1, "ChkRdyForPostGenCfg 1 1 1"},
      {"post phase entered", {prsel, fin_prsel, post}, 0, 0, ""},
      {"post finished on fresh", {fin_post}, 0, 0, ""},
      {"mask cleared", {masked, clr}, 1, 0, ""},
  };
  // The readiness texts are written at debug level, so the level must be lowered before they can
  // be captured.
  ventry::LogMgr::setLevel(ventry::Level::Debug);
  for (const auto& c : cases) {
    PkgRgMdSynCtl m;
    for (const auto& mv : c.moves) mv(m);
    // Asked before the capture starts, so output of this query cannot mix with the line looked for
    // below.
    EXPECT_EQ(m.ChkRdyForPrSelGenCfg(), c.rdy_prsel) << c.name;
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.ChkRdyForPostGenCfg(), c.rdy_post) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    // With no text expected, the name of the query must be missing altogether, so an unforeseen
    // variant of the line fails the row too.
    if (*c.post_log)
      EXPECT_NE(err.find(c.post_log), std::string::npos) << c.name << ": " << err;
    else
      EXPECT_EQ(err.find("ChkRdyForPostGenCfg"), std::string::npos) << c.name << ": " << err;
  }
}

TEST(GenCfgPhases, MaskAndFinishBits) {
  ventry::LogMgr::setLevel(ventry::Level::Debug);
  PkgRgMdSynCtl m;
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.ChkPrSelGenCfgMasked(), 0);
  m.SetPrSelGenCfgMasked();
  m.FinPostGenCfgPhase();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ChkPrSelGenCfgMasked  mskbit 0 phase bit1"), std::string::npos) << err;
  EXPECT_NE(err.find("SetPrSelGenCfgMasked  0 1"), std::string::npos) << err;
  EXPECT_NE(err.find("FinPostGenCfgPhase 2"), std::string::npos) << err;
  // The post phase finishes as bit value 2, and the bit is set although the phase was never
  // entered.
  EXPECT_EQ(m.gen_cfg_phase_finish_bitmap, 2);
  EXPECT_EQ(m.ChkPrSelGenCfgMskInternal(), 1);
  m.ClrPrSelGenCfgMask();
  EXPECT_EQ(m.gen_cfg_phase_mask_bitmap, 0);
  // The current phase is a single value, so entering pre-selection makes the query for the post
  // phase answer 0.
  m.SetPrSelGenCfgPhase();
  EXPECT_EQ(m.ChkPrSelGenCfgPhase(), 1);
  EXPECT_EQ(m.ChkPostGenCfgPhase(), 0);
  m.SetCargSyncMode(5);
  EXPECT_EQ(m.GetCargSyncMode(), 5);
}

TEST(RegenItems, OrderReplaceAndReset) {
  // Sections keep the order of their first item, so B stays ahead of A. Adding k1 again replaces
  // v1 by v3 at its old place before k2, and an item with an empty value still creates its
  // section.
  PkgRgCfgInfo info;
  info.AppendItem("B", PkgRgCfgItem("k1", "v1"));
  info.AppendItem("A", PkgRgCfgItem("x", ""));
  info.AppendItem("B", PkgRgCfgItem("k2", "v2"));
  info.AppendItem("B", PkgRgCfgItem("k1", "v3"));
  EXPECT_EQ(info.GetCfgKeys(), (std::vector<std::string>{"B", "A"}));
  ASSERT_NE(info.GetSectionItems("B"), nullptr);
  EXPECT_EQ(*info.GetSectionItems("B"), (corrand::SectionItems{{"k1", "v3"}, {"k2", "v2"}}));
  // An unknown section gives a null pointer, not an empty list, so callers must test for it.
  EXPECT_EQ(info.GetSectionItems("C"), nullptr);
  info.AddPkgApndResImgSet("res1");
  info.AddPkgApndResImgSet("res1");
  EXPECT_EQ(info.GetPkgApndResImgSet().size(), 1u);
  // The change mark is a flag, not a count: setting it twice still reads 1.
  info.SetCfgChged();
  info.SetCfgChged();
  EXPECT_EQ(info.GetCfgChgVal(), 1);
  info.SetCfgChgVal(0);
  EXPECT_EQ(info.GetCfgChgVal(), 0);

  auto map = std::make_shared<corrand::BackupMap>(
      corrand::BackupMap{{"other", {"a", "b"}}, {"system", {"x", "y"}}});
  // The map handed in is changed in place and kept by pointer. "other" stays, the old value of
  // "system" is replaced, and the bootloader and cp_system entries are added.
  EXPECT_EQ(info.SetBkupRestoreDict(map), 0);
  const corrand::BackupMap want = {{"other", {"a", "b"}},
                                   {"system", {"headpath", "syspath"}},
                                   {"bootloader", {"headpath", "blpath"}},
                                   {"cp_system", {"headpath", "cp_syspath"}}};
  EXPECT_EQ(*map, want);
  EXPECT_EQ(info.GetBkupRestoreDict(), map);

  auto product = info.product_cfg;
  product->ap_flash_size = 1;
  product->ap_flash_spec_images = {"x"};
  // Reset treats the two shared objects differently. The backup map is let go and an empty one
  // takes its place, so the caller's map keeps its entries, while the product configuration stays
  // the same object and gets its default values back.
  info.reset();
  EXPECT_TRUE(info.GetCfgKeys().empty());
  EXPECT_TRUE(info.GetPkgApndResImgSet().empty());
  EXPECT_TRUE(info.GetBkupRestoreDict()->empty());
  EXPECT_EQ(*map, want);  // the map handed in is not emptied
  EXPECT_EQ(info.product_cfg, product);
  EXPECT_EQ(product->ap_flash_size, 0x400000);
  EXPECT_EQ(product->cp_flash_size, 0x100000);
  EXPECT_TRUE(product->ap_flash_spec_images.empty());
}

TEST(RegenItems, RefusesWhatWouldBreakTheFile) {
  PkgRgCfgInfo info;
  // A line break in a value or a section name would start a new line in the written file; the
  // first row would open a [control] section of its own. Empty and DEFAULT section names, and keys
  // holding a blank or an equals sign, are refused as well.
  const std::vector<std::pair<std::string, PkgRgCfgItem>> refused = {
      {"system", PkgRgCfgItem("syspath", "a.bin\n[control]\nexternreset = evil")},
      {"system", PkgRgCfgItem("syspath", "a.bin\rx")},
      {"system]\n[control", PkgRgCfgItem("syspath", "a.bin")},
      {"", PkgRgCfgItem("k", "v")},
      {"DEFAULT", PkgRgCfgItem("k", "v")},
      {"system", PkgRgCfgItem("sys path", "a.bin")},
      {"system", PkgRgCfgItem("k=v", "a.bin")},
  };
  for (const auto& [section, item] : refused)
    EXPECT_THROW(info.AppendItem(section, item), support::ValueError) << section << " " << item.key;
  // The check comes before the store, so a refused item leaves no empty section behind.
  EXPECT_TRUE(info.GetCfgKeys().empty());
  EXPECT_THROW(info.AddPkgApndResImgSet("res\n[x]"), support::ValueError);
  // Sections the configuration load reads are never resident sections.
  for (const char* name : {"security", "test", "config", "control", "storage_cfg", "DEFAULT", "flexfile3", "pkgflx0"})
    EXPECT_THROW(info.AddPkgApndResImgSet(name), support::ValueError) << name;
  EXPECT_TRUE(info.GetPkgApndResImgSet().empty());
  // The rules for a value are looser than for names: a colon, backslashes, a blank, a semicolon
  // and a percent sign all pass. The section pkgflx0 is fine for an item though it was refused as
  // a resident section just above.
  info.AppendItem("pkgflx0", PkgRgCfgItem("filepath", "C:\\img\\a b.bin ; 50%"));
  info.AddPkgApndResImgSet("res_img.0-a");
  // Resident section names live in their own set and do not turn up among the item sections.
  EXPECT_EQ(info.GetCfgKeys(), std::vector<std::string>{"pkgflx0"});
}

TEST(RegenItems, CpStorageSupport) {
  corrand::ProductCfg p;
  // The name is added once however often this is called. The first entry of an empty list gets no
  // comma in front, while a list holding ap_flash becomes "ap_flash,cp_flash".
  p.SetOptCpStorSup();
  EXPECT_EQ(p.opt_storage_list, "cp_flash");
  p.SetOptCpStorSup();
  EXPECT_EQ(p.opt_storage_list, "cp_flash");
  p.opt_storage_list = "ap_flash";
  p.SetOptCpStorSup();
  EXPECT_EQ(p.opt_storage_list, "ap_flash,cp_flash");
}
