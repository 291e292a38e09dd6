// Configuration records, the hand-off to the parameter record, the parameter
// log, the constant pre-load, the path rules and the configuration difference.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/tessary.h"
#include "args/cfg_diff.h"
#include "config/load.h"
#include "config/param_log.h"
#include "config/paths.h"
#include "config/state.h"
#include "helpers/host_python.h"
#include "helpers/tool_folder.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/pytext.h"
#include "product/asso_frames.h"
#include "product/halvery.h"

using namespace quillet;
using namespace args;
namespace fs = std::filesystem;

namespace {

// Loads keep their digest in a tool folder of this process's own.
testing::Environment* const kToolFolder = testing::AddGlobalTestEnvironment(new testing_host::ScratchToolFolder);

// The tests call this repeatedly on one folder with the default name and count on the new text
// replacing the old, as the hand-off test does between its two loads.
std::string write_cfg(const std::string& dir, const std::string& text, const std::string& name = "config.ini") {
  std::string path = dir + "/" + name;
  support::write_file(path, support::to_bytes(text));
  return path;
}

// Builds the least a record needs for LoadParaToArgs to get going: the file path and a load-call
// record. Without tLdCallPara the load ends in ParameterError, as the last case of
// FailuresLeaveTheRecord shows.
Args load_args(const std::string& cfgfile) {
  Args a;
  a.cfgfile = cfgfile;
  a.tLdCallPara = std::make_shared<LdCallParaClass>();
  a.tLdCallPara->SetInterEmptyAssPara();
  return a;
}

// Lines the channel wrote while `f` ran.
template <typename F>
std::string captured(F&& f) {
  // The level must be Debug before `f` runs, because the parameter dump the tests compare is
  // written as DEBUG lines. It is not put back, so it stays at Debug for later tests. The capture
  // cannot be nested: `f` must not call captured() itself.
  ventry::LogMgr::setLevel(ventry::Level::Debug);
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// A plain substring test, so an expected text also matches a longer line: "args->bl2skip 1" would
// be found in "args->bl2skip 10". Where the end of a line matters, the expected text carries the
// line break.
bool has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

}  // namespace

TEST(Records, FlexibleImageValidity) {
  const std::string dir = testing_host::make_temp_dir();
  const std::string file = write_cfg(dir, "x", "img.bin");
  struct Case {
    int64_t burnaddr;
    std::string stor;
    std::optional<std::string> path;
    bool forced;
    int64_t want;
  };
  // With address 0 the storage name decides: the two flash names and the empty name are refused,
  // while "EF01" passes. "AP_FLASH" passes too, since the names are compared with case and it is
  // not "ap_flash". With a non-zero address and no storage name the path decides: it must name an
  // existing file, not a folder, unless the record is forced valid.
  const std::vector<Case> cases = {
      {0, "ap_flash", file, false, 0}, {0, "cp_flash", file, false, 0}, {0, "", file, false, 0},
      {0, "EF01", file, false, 1},     {0, "AP_FLASH", file, false, 1}, {0x1000, "", file, false, 1},
      {0x1000, "", dir + "/none", false, 0}, {0x1000, "", dir + "/none", true, 1},
      {0x1000, "", dir, false, 0},
  };
  for (const auto& c : cases) {
    TFleximg f;
    f.burnaddr = c.burnaddr;
    f.opt_storage_type_str = c.stor;
    f.filepath = c.path;
    // The force flag is set before the choice information is cleared, so the forced row with a
    // missing file, which wants 1, also shows that ClrAllChoiceInfo leaves this flag alone.
    if (c.forced) f.SetLostButForceValid();
    f.ClrAllChoiceInfo();
    EXPECT_EQ(f.valid(), c.want) << c.stor << " " << c.burnaddr;
  }
  TFleximg choice;
  choice.burnaddr = 0x1000;
  choice.filepath = dir + "/none";
  choice.choose_path_by_chipid = 1;
  // One missing candidate of three is enough to make the record invalid until the choice is
  // forced. The log numbers candidates by position from 0, so "1:" is the missing second entry and
  // "2:" the third, which exists.
  choice.flx_choice_item_list = {{"1", file}, {"2", dir + "/missing"}, {"3", file}};
  EXPECT_EQ(choice.valid(), 0);
  choice.SetFlxChocLostButFrcValid();
  const std::string log = captured([&] { EXPECT_EQ(choice.valid(), 1); });
  EXPECT_TRUE(has(log, "chk_valid_for_flxchoc flexname flexfile0, 1:" + dir + "/missing, file not exist")) << log;
  EXPECT_TRUE(has(log, "chk_valid_for_flxchoc flexname flexfile0, 2:" + file + ", file exist")) << log;

  // The bind type is accepted with something after "PKGFLXEF", but not when the last letter is
  // missing, so "PKGFLXEF_X" passes and "PKGFLXE" does not.
  for (const auto& [bindtype, want] : std::vector<std::pair<std::string, int64_t>>{
           {"PKGFLXEF", 1}, {"PKGFLXEF_X", 1}, {"PKGFLXE", 0}, {"OTHER", 0}}) {
    TPkgFlximg p;
    p.bindtype = bindtype;
    p.filepath = file;
    EXPECT_EQ(p.valid(), want) << bindtype;
  }
  TResidentImg r;
  r.filepath = file;
  // Address 0 does not invalidate a resident image, unlike a flexible image with an ordinary flash
  // name. The inner expectation runs inside the capture, so one call checks both the result and
  // the log line.
  EXPECT_TRUE(has(captured([&] { EXPECT_EQ(r.valid(), 1); }), "TResidentImg burnaddr 0 "));
}

TEST(Records, SectionRecordQueries) {
  LineConfig lc;
  EXPECT_EQ(lc.IsPortExist("COM3"), 0);
  LinePara a, b;
  a.port = "COM3";
  b.port = "COM4";
  b.snd_ass_port = "COM9";
  lc.AddLine(a);
  lc.AddLine(b);
  EXPECT_EQ(lc.IsPortExist("COM4"), 1);
  EXPECT_EQ(lc.IsPortExist("com4"), 0);
  // Line `a` leaves its second port unset, which matches the empty name. An empty argument is
  // therefore looked up like any other and not turned away.
  EXPECT_EQ(lc.IsSndAssPortExist(""), 1);
  EXPECT_EQ(lc.IsSndAssPortExist("COM9"), 1);

  PackageInfo p;
  EXPECT_EQ(p.arg_extract_opt, "-E");
  EXPECT_EQ(p.arg_info_path_val, "imagedata.json");
  EXPECT_EQ(p.selinfo.selected_regen_subdir_postfix, "_images");
  // The exact word returns 1 and stores 2 in pkg_inicfg_regened_intv. The differently cased word
  // returns 0 and leaves the stored 2 as it was, so a failed call does not clear an earlier
  // result.
  EXPECT_EQ(p.StoreAndTestRegenedV("forward_regened"), 1);
  EXPECT_EQ(p.pkg_inicfg_regened_intv, 2);
  EXPECT_EQ(p.StoreAndTestRegenedV("Forward_Regened"), 0);
  EXPECT_EQ(p.pkg_inicfg_regened_intv, 2);
  const std::string tools = testing_host::make_temp_dir();
  p.pkg_extract_exe = write_cfg(tools, "", "brenko");
  // valid_exe needs two things at once. The file exists here but pkgflag is still 0, so the answer
  // is 0; setting the flag turns it to 1; pointing the path at a folder brings it back to 0.
  EXPECT_EQ(p.valid_exe(), 0);
  p.pkgflag = 1;
  EXPECT_EQ(p.valid_exe(), 1);
  p.pkg_extract_exe = tools;
  EXPECT_EQ(p.valid_exe(), 0);
  EXPECT_EQ(p.valid_pkg(), 0);
  p.selinfo.select_product_finded = 1;
  p.reset();
  EXPECT_EQ(p.selinfo.select_product_finded, 0);

  TBl2img bl2;
  EXPECT_FALSE(bl2.blhead.has_value());
  bl2.burnaddr = 0x2000;
  bl2.bootloader2_support = 1;
  // The reset is partial: it turns blhead from absent into a present but empty string and clears
  // the support flag, yet keeps burnaddr. Code that tells "no value" from "empty" sees a
  // difference before and after it.
  bl2.reset();
  EXPECT_EQ(bl2.blhead, std::string());
  EXPECT_EQ(bl2.bootloader2_support, 0);
  EXPECT_EQ(bl2.burnaddr, 0x2000);
  // The two records start from different sizes for the same flash: 0 in StorageCfg, 0x100000 in
  // the pre-load parameters.
  EXPECT_EQ(StorageCfg().cp_flash_size, 0);
  EXPECT_EQ(TPreLoadPara().cp_flash_size, 0x100000);
}

TEST(TransferParameters, DefaultsAndQueries) {
  TrAssoParaClass a = halvery::NewAssoPara();
  EXPECT_EQ(a.GetSelRgSubDirFlg(), 1);
  EXPECT_EQ(a.GetExtFlhPctlGpioLvl(), 1);
  EXPECT_EQ(a.GetAPFlhSize(), 0x400000);
  EXPECT_EQ(a.GetCPFlhSize(), 0x100000);
  EXPECT_EQ(a.GetStorCfgSrc(), args::StorFrDefCfgVal);
  EXPECT_TRUE(a.GetExtStorDict().empty());
  EXPECT_EQ(a.GetSelRgSubPostfix(), "");
  EXPECT_EQ(a.GetBREQIAsdvSup(), 0);
  // Setting this one flag is not enough to make GetBREQIAsdvSup report support.
  a.tXPKPRFrm->tFurtherSecCfg->breq_ag_secdld_verirfy_en = 1;
  EXPECT_EQ(a.GetBREQIAsdvSup(), 0);

  // The overwrite counts only when product selection is supported and the setting is exactly 1. A
  // setting of 2 is refused, so the value is not treated as a plain true or false.
  a.select_ovwr_storcfg = 1;
  EXPECT_EQ(a.GetPrSelStorOvwrSup(), 0);
  a.select_product_support = 1;
  EXPECT_EQ(a.GetPrSelStorOvwrSup(), 1);
  a.select_ovwr_storcfg = 2;
  EXPECT_EQ(a.GetPrSelStorOvwrSup(), 0);

  // Each check looks at both the source and the result: success with the product configuration as
  // source does not count as success for the ini configuration, and the right source with result 0
  // fails.
  a.stor_cfg_src = args::StorFrPrCfgSrc;
  a.stor_cfg_result = 1;
  EXPECT_EQ(a.ChkStorFrPrCfgSuc(), 1);
  EXPECT_EQ(a.ChkStorFrIniCfgSuc(), 0);
  a.stor_cfg_result = 0;
  EXPECT_EQ(a.ChkStorFrPrCfgSuc(), 0);

  args::StorResClass ef;
  ef.name = "EF01";
  ef.base_size = 0x1000;
  a.ext_stor_dict["EF01"] = std::make_shared<const args::StorResClass>(ef);
  // A lookup that finds nothing, including one with an empty or differently cased name, returns a
  // null pointer, so callers must test the result before using it.
  EXPECT_EQ(a.GetExtStorByType(""), nullptr);
  EXPECT_EQ(a.GetExtStorByType("ef01"), nullptr);
  ASSERT_NE(a.GetExtStorByType("EF01"), nullptr);
  EXPECT_EQ(a.GetExtStorByType("EF01")->GetSize(), 0x1000);

  a.sec_dld_blimg_develop_upg_en = 1;
  a.rom_version_int_append_list = {1, 2};
  // A storage record handed out stays valid after the reset drops it.
  auto held = a.GetExtStorByType("EF01");
  // The reset empties the version list and the storage dictionary and clears product support, but
  // keeps sec_dld_blimg_develop_upg_en. `held` shares ownership of its record, so dropping the
  // dictionary entry does not free it.
  a.reset();
  EXPECT_EQ(a.sec_dld_blimg_develop_upg_en, 1);
  EXPECT_TRUE(a.GetRomVerIntApendList().empty());
  EXPECT_EQ(a.GetExtStorByType("EF01"), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetSize(), 0x1000);
  EXPECT_EQ(a.select_product_support, 0);

  // Vendor ids are hexadecimal, as the port listing shows them.
  EXPECT_EQ(USBHwidClass("0123", "x").GetVIDInt(), 0x123);
  EXPECT_EQ(USBHwidClass("1a86", "7523").GetVIDInt(), 0x1A86);
  // Text that is not a hexadecimal number does not throw to the caller: it is logged and answered
  // with 0xFFFFFFFF, so callers have to treat that value as "no id".
  EXPECT_TRUE(has(captured([] { EXPECT_EQ(USBHwidClass("VID_1", "7523").GetVIDInt(), 0xFFFFFFFF); }),
                  "GetVIDInt except"));
}

TEST(Paths, Rules) {
  // The literal holds a, two backslashes, b, one backslash, c. Every backslash becomes one slash,
  // and the doubled pair stays doubled, so this step only translates and does not normalise.
  EXPECT_EQ(TransPlatPath("a\\\\b\\c"), "a//b/c");
  EXPECT_EQ(TransPlatPath("a/b"), "a/b");
  EXPECT_EQ(trans({0x01, 0xAB}), "b'\\x01\\xab'");
  EXPECT_EQ(trans({}), "b''");
  // The text follows Python's form for bytes. A zero byte takes four characters, so 32 of them
  // give 128, plus the leading b and two quotes: 131.
  EXPECT_EQ(trans(support::Bytes(32, 0)).size(), 131u);
  // The names are given as UTF-8 bytes. The cases pin the upper end of the accepted range, where
  // U+9FA5 counts and the next code point does not, and show that wide letters alone are no match.
  EXPECT_TRUE(find_chinese_bytes("/a/\xe4\xb8\x80"));       // U+4E00
  EXPECT_TRUE(find_chinese_bytes("x\xe9\xbe\xa5.ini"));     // U+9FA5
  EXPECT_FALSE(find_chinese_bytes("x\xe9\xbe\xa6.ini"));    // U+9FA6
  EXPECT_FALSE(find_chinese_bytes("\xef\xbc\xa1"));         // full-width A

  const std::string dir = testing_host::make_temp_dir();
  const std::string cfg = write_cfg(dir, "[a]\n");
  // The top configuration path is shared by the whole process and an earlier test may have set it.
  // The refused calls are therefore checked against the value found here, not against an empty
  // one.
  const auto before = GetTopCfgFile();
  EXPECT_EQ(SetTopCfgFile(std::nullopt), tessary::FileNotExistErr);
  EXPECT_EQ(SetTopCfgFile(std::string()), tessary::FileNotExistErr);
  EXPECT_EQ(SetTopCfgFile(dir + "/missing.ini"), tessary::FileNotExistErr);
  EXPECT_EQ(SetTopCfgFile(dir), tessary::FileNotExistErr);  // a directory is no configuration file
  EXPECT_EQ(GetTopCfgFile(), before);

  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(SetTopCfgFile("./config.ini"), 0);
  // The working folder is put back before the path is read. A relative path kept as given would
  // now point elsewhere, so the next check proves that it was made absolute when it was set. Later
  // tests also share this working folder.
  fs::current_path(cwd);
  EXPECT_EQ(GetTopCfgFile(), cfg);
  EXPECT_EQ(GetPkgCfgFileAbsDir(), dir);
  // An absolute path comes back untouched, dots included, and an empty one stays empty. A relative
  // path is joined to the folder of the top configuration file set above and then normalised, with
  // backslashes turned into slashes.
  EXPECT_EQ(GetImageAbsFile("/abs/./x/../y"), "/abs/./x/../y");
  EXPECT_EQ(GetImageAbsFile(""), "");
  EXPECT_EQ(GetImageAbsFile("sub/../img.bin"), dir + "/img.bin");
  EXPECT_EQ(GetImageAbsFile("imgs\\a.bin"), dir + "/imgs/a.bin");
  EXPECT_EQ(GetDefaultCfgFile(), GetPyExeScriptDir() + "/config.ini");
}

TEST(Handoff, NormalisesAndCopies) {
  const std::string dir = testing_host::make_temp_dir();
  struct Case {
    std::string agbaud_in;
    int64_t agbaud_out;
    std::string security;
    int64_t ghash_out;
    const char* log;
  };
  // The agent baud rate 0 selects 1500000; 1 and 115199 are raised to 115200; 3200001 is cut to
  // 3200000 with a log line. The hash setting is 0 without a [security] section, but 2 when the
  // section is there without hashtype, so an empty section differs from none.
  const std::vector<Case> cases = {
      {"0", 1500000, "", 0, ""},
      {"1", 115200, "[security]\nhashtype = 1\n", 2, ""},
      {"115199", 115200, "[security]\nhashtype = 0\n", 0, ""},
      {"115200", 115200, "[security]\n", 2, ""},
      {"3200000", 3200000, "", 0, ""},
      {"3200001", 3200000, "", 0, "agbaud too big 3200001, set to 3200000"},
  };
  for (const auto& c : cases) {
    Args a = load_args(write_cfg(dir, "[config]\nagbaud = " + c.agbaud_in + "\n" + c.security));
    const std::string log = captured([&] { EXPECT_EQ(LoadParaToArgs(a), 0); });
    EXPECT_EQ(a.agbaud, c.agbaud_out);
    EXPECT_EQ(a.ghash, c.ghash_out);
    if (*c.log) {
      EXPECT_TRUE(has(log, c.log)) << log;
    }
    // None of these files has a [control] section, so -1 marks a time that was not configured.
    EXPECT_EQ(a.prmptime, -1);
  }

  write_cfg(dir, "flex", "flex.bin");
  const std::string common =
      "[cp_system]\ncp_syspath = cp.bin\nburnaddr = 0\n[control]\nprmptime = 3\nauto_disconnect = reset,poweroff\n"
      "assist_second_port_cmd = at+rst\n";
  const std::string cfg = write_cfg(dir, common + "[flexfile0]\nfilepath = flex.bin\nburnaddr = 0x900000\n");
  Args first = load_args(cfg);
  ASSERT_EQ(LoadParaToArgs(first), 0);
  // The file asks for 3 and the record ends up with 10, so a small configured time is raised and
  // not taken as written.
  EXPECT_EQ(first.prmptime, 10);
  EXPECT_EQ(first.cp_syshead_biname, "");
  EXPECT_EQ(first.cp_sys_biname, dir + "/cp.bin");
  EXPECT_EQ(first.pkg_cfg_file_absdir, dir);
  ASSERT_TRUE(first.tTransPara);
  EXPECT_EQ(first.tTransPara->AutoTerminateList, "reset,poweroff");
  // The command is sent twice, each copy closed with a carriage return and line feed, although the
  // file gives it once without either.
  EXPECT_EQ(first.tTransPara->GetTrSubAPara().GetAssSndPortCmd(), "at+rst\r\nat+rst\r\n");
  ASSERT_TRUE(first.curdigest);
  EXPECT_EQ(*first.curdigest, support::sha256(support::read_file(cfg, 1 << 20)));
  ASSERT_TRUE(first.t_conf_diff);
  // On a first load there is no earlier configuration, so the previous one is set to the current
  // one and both name the same object.
  EXPECT_EQ(first.prev_conf_parsed, first.cur_conf_parsed);
  // A deep copy owns its parameters and configurations, its comparison
  // pointing at its own configurations.
  auto deep = first.DeepCopy();
  EXPECT_NE(deep->tTransPara, first.tTransPara);
  EXPECT_NE(deep->cur_conf_parsed, first.cur_conf_parsed);
  EXPECT_EQ(deep->prev_conf_parsed, deep->cur_conf_parsed);
  ASSERT_TRUE(deep->t_conf_diff);
  EXPECT_NE(deep->t_conf_diff, first.t_conf_diff);
  EXPECT_EQ(deep->t_conf_diff->cfg_new, deep->cur_conf_parsed);
  // The images are held as shared pointers to const, so an image is changed by copying it and
  // putting a new pointer into the list. Doing that in the deep copy must leave the first record's
  // list alone.
  TFleximg changed = *deep->flexlist[0];
  changed.flexname = "changed";
  deep->flexlist[0] = std::make_shared<const TFleximg>(changed);
  EXPECT_EQ(first.flexlist[0]->flexname, "flexfile0");

  write_cfg(dir, common);
  // This is a plain copy, so it starts out sharing the first record's pointers. The load must
  // replace them and not write through them: the first record keeps its one image, and its current
  // configuration becomes the previous one of the second.
  Args second = first;
  ASSERT_EQ(LoadParaToArgs(second), 0);
  EXPECT_EQ(first.flexlist.size(), 1u);
  EXPECT_TRUE(second.flexlist.empty());
  EXPECT_NE(first.tTransPara, second.tTransPara);
  EXPECT_EQ(second.prev_conf_parsed, first.cur_conf_parsed);
  EXPECT_NE(second.cur_conf_parsed, first.cur_conf_parsed);
  // The frames are never changed once made: the two loads may share them.
  EXPECT_EQ(first.tTransPara->tAssoPara.tHalvery->LoadStat, 1);
  EXPECT_EQ(second.tTransPara->tAssoPara.tHalvery->LoadStat, 1);
}

TEST(Handoff, FailuresLeaveTheRecord) {
  const std::string dir = testing_host::make_temp_dir();
  struct Case {
    std::string cfgfile;
    int64_t want;
  };
  const std::string dup = write_cfg(dir, "[a]\nk = 1\nk = 2\n", "dup.ini");
  const std::string cjk = write_cfg(dir, "[a]\n", "\xe4\xb8\xad.ini");
  // A missing file, a folder and a file with a duplicate key all give the same code, so the code
  // alone does not tell them apart. The last file exists and could be parsed; it is refused for
  // the Chinese character U+4E2D in its name.
  const std::vector<Case> cases = {{dir + "/missing.ini", tessary::FileNotExistErr},
                                   {dir, tessary::FileNotExistErr},
                                   {dup, tessary::FileNotExistErr},
                                   {cjk, tessary::ChineseCharsErr}};
  for (const auto& c : cases) {
    Args a = load_args(c.cfgfile);
    const std::string log = captured([&] { EXPECT_EQ(LoadParaToArgs(a), c.want) << c.cfgfile; });
    EXPECT_TRUE(has(log, support::py::fmt("LoadParaToArgs failed 0x%x  ", c.want))) << log;
    // The record must look untouched after a failure: no baud rate filled in and no parameter
    // record attached.
    EXPECT_FALSE(a.baud.has_value());
    EXPECT_FALSE(a.tTransPara);
  }
  // The file used here would give FileNotExistErr in the loop above. Getting ParameterError
  // instead shows that a missing load-call record is what gets reported.
  Args no_step;
  no_step.cfgfile = dup;
  EXPECT_EQ(LoadParaToArgs(no_step), tessary::ParameterError);
}

TEST(ParamLog, FixedLinesAndDeferral) {
  Args a;
  StateRecords rec;
  const std::string plain = captured([&] { DumpArgsPara(a, rec); });
  std::vector<std::string> lines;
  // Keeps only the parameter lines and strips everything up to and including the marker, whose
  // length is the 13 in the substr call. Changing the marker means changing that number too.
  for (const auto& l : support::py::split(plain, "\n"))
    if (auto p = l.find("[Para] DEBUG "); p != std::string::npos) lines.push_back(l.substr(p + 13));
  // An untouched record still gives these nine lines, with unset numbers shown as 0 and unset
  // names as empty text. Other settings add a line only once they hold something.
  const std::vector<std::string> want = {
      "args->linelist com:",
      "args->baud:  \t\t0",
      "args->agbaud: \t\t0",
      "args->agskip: \t0, ->blskip: \t0, ->sysskip:\t0,->cp_sysskip:\t0",
      "args->ghash: \t\t0",
      "args->ag_biname: \t",
      "args->bl_biname:\t",
      "args->sys_biname:\t",
      "args->cp_sys_biname:\t"};
  EXPECT_EQ(lines, want);

  LinePara l3, l4;
  l3.port = "COM3";
  l4.port = "COM4";
  a.lineconfig.AddLine(l3);
  a.lineconfig.AddLine(l4);
  a.privkeyfile = "k.pem";
  a.bl2skip = 1;
  a.filter_explicitcom_list = {"USB", "it's"};
  const std::string more = captured([&] { DumpArgsPara(a, rec); });
  // Port names are joined without a separator. Setting one key file also brings out the line of
  // the other with an empty value. The list is written in Python's style, so the item with an
  // apostrophe gets double quotes.
  EXPECT_TRUE(has(more, "args->linelist com:COM3COM4"));
  EXPECT_TRUE(has(more, "args->pubkeyfilebl:\t\n"));
  EXPECT_TRUE(has(more, "args->privkeyfile:   \tk.pem"));
  EXPECT_TRUE(has(more, "args->bl2skip 1"));
  EXPECT_TRUE(has(more, "args->filter_explicitcom: \t\t['USB', \"it's\"]"));

  a.tLdCallPara = std::make_shared<LdCallParaClass>();
  a.tLdCallPara->SetP2IPrepLdStep();
  // In the preparing step the dump writes just the notice and marks itself as pending, so the
  // parameters can be logged once a later step knows them in full.
  const std::string pend = captured([&] { DumpArgsPara(a, rec); });
  EXPECT_TRUE(has(pend, "LoadPara P2IPrepLdStep DumpArgsPara log pend"));
  EXPECT_FALSE(has(pend, "args->"));
  EXPECT_EQ(a.tLdCallPara->ChkP2ILdPrepLogPend(), 1);
  a.tLdCallPara->SetP2IPrSelGenLdStep();
  // The channel is switched off on purpose: the pending dump must still come out in full, without
  // a "cur logoff=" line. Afterwards the pending mark is gone and the channel is on again.
  channel()->setOff();
  const std::string full = captured([&] { DumpArgsPara(a, rec); });
  EXPECT_FALSE(has(full, "cur logoff="));
  EXPECT_TRUE(has(full, "args->linelist com:COM3COM4"));
  EXPECT_EQ(a.tLdCallPara->ChkP2ILdPrepLogPend(), 0);
  EXPECT_EQ(channel()->getOff(), 0);
}

// Every line a fully set record gives, in order; the key files as a union
// pair, a package run and a second bootloader.
TEST(ParamLog, EveryLineInOrder) {
  Args a;
  LinePara l3;
  l3.port = "COM3";
  a.lineconfig.AddLine(l3);
  a.baud = 115200;
  a.agbaud = 921600;
  a.filter_embedusb = 1;
  a.filter_externcom = 2;
  a.filter_explicitcom_list = {"COM9"};
  a.agskip = 1;
  a.blskip = 2;
  a.sysskip = 3;
  a.cp_sysskip = 4;
  a.ghash = 2;
  a.reset = 0x1f;
  a.dtr_logic = "dtr";
  a.rts_logic = "rts";
  a.externreset = "ext";
  a.detect = 1;
  a.dribble_dld_en = 1;
  // The number formats differ by line and are part of what is checked: the reset value and the two
  // versions are hexadecimal without a prefix, remap_dld_addr is decimal, and the image address
  // has 0x in front.
  a.rom_version_int = 0xabc;
  a.bl1ro_version_int = 0xdef;
  a.genhead = 1;
  a.max_preamble_cnt = 8;
  a.remap_dld_addr = 4096;
  a.msg_waittime = 3;
  a.prempt_detect_time = 30;
  // With this set, the dump names the key files as keyfilebl and keyfile, where the previous test
  // got pubkeyfilebl and privkeyfile.
  a.use_key_union = 1;
  a.keyfilebl = "bl.key";
  a.keyfile = "app.key";
  a.curve_type = "curve_224";
  a.ag_biname = "ag.bin";
  a.pkg_extract_exe = "unpack";
  a.pkg_extract_para_list = {"-E", "x"};
  a.bl_sign_rawhd_biname = "blraw.bin";
  a.blhead_biname = "blhead.bin";
  a.bl_biname = "bl.bin";
  a.bootloader2_support = 1;
  a.bl2head_biname = "bl2head.bin";
  a.bl2_biname = "bl2.bin";
  a.bl2skip = 1;
  a.sys_sign_rawhd_biname = "sysraw.bin";
  a.syshead_biname = "syshead.bin";
  a.sys_biname = "sys.bin";
  a.cp_sys_biname = "cp.bin";
  a.opt_storage_list = "cp_flash";
  // These lists give one line per entry, numbered from 0, unlike the port filter and the extract
  // parameters, which are written as one list on one line.
  a.ap_flash_spec_images = {"cp_system"};
  a.cp_flash_spec_images = {"f1", "f2"};
  a.format_path = "fmt";
  TFleximg flex;
  flex.filepath = "f.bin";
  flex.burnaddr = 0x10;
  a.flexlist.push_back(std::make_shared<const TFleximg>(flex));
  StateRecords rec;
  rec.package_info.pkgflag = 1;
  const std::string log = captured([&] { DumpArgsPara(a, rec); });
  std::vector<std::string> lines;
  for (const auto& l : support::py::split(log, "\n"))
    if (auto p = l.find("[Para] DEBUG "); p != std::string::npos) lines.push_back(l.substr(p + 13));
  const std::vector<std::string> want = {
      "args->linelist com:COM3",
      "args->baud:  \t\t115200",
      "args->agbaud: \t\t921600",
      "args->filter_embedusb: \t\t1",
      "args->filter_externcom: \t\t2",
      "args->filter_explicitcom: \t\t['COM9']",
      "args->agskip: \t1, ->blskip: \t2, ->sysskip:\t3,->cp_sysskip:\t4",
      "args->ghash: \t\t2",
      "args->reset:\t\t1f",
      "args->dtr_logic:\t\tdtr",
      "args->rts_logic:\t\trts",
      "args->externreset:\t\text",
      "args->detect:\t\t1",
      "args->dribble_dld_en:\t\t1",
      "args->rom_version_int:\t\tabc",
      "args->bl1ro_version_int:\t\tdef",
      "args->genhead:\t\t1",
      "args->max_preamble_cnt:\t8",
      "args->remap_dld_addr:\t4096",
      "args->msg_waittime:\t3",
      "args->prempt_detect_time:\t30",
      "args->keyfilebl:\tbl.key",
      "args->keyfile:   \tapp.key",
      "args->curve_type:   \tcurve_224",
      "args->ag_biname: \tag.bin",
      "args->pkg_extract_exe:\tunpack",
      "args->pkg_extract_para:\t['-E', 'x']",
      "args->bl_sign_rawhd_biname:\tblraw.bin",
      "args->blhead_biname:\tblhead.bin",
      "args->bl_biname:\tbl.bin",
      "args->bl2head_biname:\tbl2head.bin",
      "args->bl2_biname:\tbl2.bin",
      "args->bl2skip 1",
      "args->sys_sign_rawhd_biname:\tsysraw.bin",
      "args->syshead_biname:\tsyshead.bin",
      "args->sys_biname:\tsys.bin",
      "args->cp_sys_biname:\tcp.bin",
      "args->opt_storage_list:\tcp_flash",
      "args->ap_flash_spec_images[0]:\tcp_system",
      "args->cp_flash_spec_images[0]:\tf1",
      "args->cp_flash_spec_images[1]:\tf2",
      "args->format_path:\tfmt",
      "flexname:flexfile0, filepath:f.bin, burnaddr:0x10"};
  // Comparing the whole vector catches an extra, lost or swapped line, which separate searches in
  // the log would miss.
  EXPECT_EQ(lines, want);
}

TEST(PreLoad, StorageConstants) {
  const std::string dir = testing_host::make_temp_dir();
  struct Case {
    std::string text;
    int64_t ap, cp, base, result;
  };
  // Sizes are read as hexadecimal even without 0x, so 200000 means 0x200000. The limits fit a
  // first window at 0x800000: with size 0x400000 it ends at 0xC00000, so a second base of 0xC00000
  // passes and 0xBFF000 overlaps. A second size of 0 is an empty window, which is why 0xFF00000 is
  // accepted although it reaches past 0x8800000. Cut to 32 bits, 0x1_0010_0000 would look like the
  // ordinary 0x100000, so the full value has to be checked.
  const std::vector<Case> cases = {
      {"[storage_cfg]\nap_flash_size = 200000\n", 0x200000, 0x100000, 0x8800000, 0},
      {"[storage_cfg]\nap_flash_size = 0x300000\ncp_flash_size = 0\n", 0x300000, 0, 0x8800000, 0},
      {"[storage_cfg]\nap_flash_size = 4M\ncp_flash_base_addr = 0x9000000\n", 0x400000, 0x100000, 0x9000000, 0},
      {"[other]\n", 0x400000, 0x100000, 0x8800000, 0},
      {"[storage_cfg]\nap_flash_size = 1\nap_flash_size = 2\n", -1, -1, -1, tessary::FileNotExistErr},
      // Windows that wrap, are empty, run past the address space or meet: nothing published.
      {"[storage_cfg]\nap_flash_size = 0x1_0000_0000\n", -1, -1, -1, tessary::ParameterError},
      {"[storage_cfg]\nap_flash_size = -1\n", -1, -1, -1, tessary::ParameterError},
      {"[storage_cfg]\nap_flash_size = 0\n", -1, -1, -1, tessary::ParameterError},
      {"[storage_cfg]\nap_flash_size = 0xFF800001\ncp_flash_size = 0\n", -1, -1, -1, tessary::ParameterError},
      // The agent header carries at most 255 MiB.
      {"[storage_cfg]\nap_flash_size = 0xFF800000\ncp_flash_size = 0\n", -1, -1, -1, tessary::ParameterError},
      {"[storage_cfg]\nap_flash_size = 0x10000000\ncp_flash_size = 0\n", -1, -1, -1, tessary::ParameterError},
      {"[storage_cfg]\nap_flash_size = 0xFF00000\ncp_flash_size = 0\n", 0xFF00000, 0, 0x8800000, 0},
      {"[storage_cfg]\ncp_flash_size = 0x1_0010_0000\n", -1, -1, -1, tessary::ParameterError},
      {"[storage_cfg]\ncp_flash_base_addr = 0\n", -1, -1, -1, tessary::ParameterError},
      {"[storage_cfg]\ncp_flash_base_addr = 0xBFF000\n", -1, -1, -1, tessary::ParameterError},
      {"[storage_cfg]\ncp_flash_base_addr = 0xC00000\n", 0x400000, 0x100000, 0xC00000, 0},
      {"[storage_cfg]\ncp_flash_base_addr = 0xFFF00001\n", -1, -1, -1, tessary::ParameterError},
  };
  for (const auto& c : cases) {
    Args a;
    a.cfgfile = write_cfg(dir, c.text);
    // The constants belong to the process and still hold what the last accepted row published.
    // They are read before each call because a refused row must leave exactly those values, not
    // the defaults.
    const int64_t ap_before = tessary::APFlashMaxSize(), cp_before = tessary::CPFlashMaxSize(),
                  base_before = tessary::CPFlashBaseAddr();
    EXPECT_EQ(PreLoadConstPara(a), c.result) << c.text;
    if (c.result != 0) {
      EXPECT_EQ(tessary::APFlashMaxSize(), ap_before) << c.text;
      EXPECT_EQ(tessary::CPFlashMaxSize(), cp_before) << c.text;
      EXPECT_EQ(tessary::CPFlashBaseAddr(), base_before) << c.text;
      continue;
    }
    EXPECT_EQ(a.ap_flash_size, c.ap) << c.text;
    EXPECT_EQ(tessary::APFlashMaxSize(), c.ap);
    EXPECT_EQ(tessary::CPFlashMaxSize(), c.cp);
    EXPECT_EQ(tessary::CPFlashBaseAddr(), c.base);
  }
  Args same;
  same.cfgfile = write_cfg(dir, "[other]\n");
  const std::string log = captured([&] { EXPECT_EQ(PreLoadConstPara(same), 0); });
  // The last accepted row moved only the second base, so the first size is already 0x400000 and is
  // not logged again. The log names a constant only when its value changes.
  EXPECT_FALSE(has(log, "ap_flash_size:0x"));
  Args changed;
  changed.cfgfile = write_cfg(dir, "[storage_cfg]\ncp_flash_base_addr = 8900000\n");
  const std::string one = captured([&] { EXPECT_EQ(PreLoadConstPara(changed), 0); });
  EXPECT_TRUE(has(one, "cp_flash_base_addr:0x8900000"));
  EXPECT_FALSE(has(one, "ap_flash_size:0x"));
  Args missing;
  missing.cfgfile = dir + "/none.ini";
  EXPECT_EQ(PreLoadConstPara(missing), tessary::FileNotExistErr);
  Args unreadable;
  unreadable.cfgfile = dir;
  EXPECT_EQ(PreLoadConstPara(unreadable), tessary::FileNotExistErr);
  // The call above left the second base at 0x8900000 for the whole process. Loading a file without
  // storage settings brings the defaults back, so later tests do not inherit it.
  Args reset_back;
  reset_back.cfgfile = write_cfg(dir, "[other]\n");
  EXPECT_EQ(PreLoadConstPara(reset_back), 0);
}

TEST(ConfigDifference, LinePortsOnly) {
  const std::string base =
      "[config]\nlinenum = 2\nbaud = 115200\nline_1_com = COM1\nline_2_com = COM2\nline_5_com = COM5\n"
      "line_1_snd_ass_com = COM8\n[control]\nreset = 0\n";
  auto doc = [](const std::string& text) {
    auto d = std::make_shared<support::IniDocument>();
    d->read_string(text);
    return d;
  };
  // Only the first match is replaced. `from` must occur in the text, since std::string::replace
  // throws when given the position of a failed find, so a mistyped row stops the test at once.
  auto replace = [&](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    const char* name;
    std::string changed;
    int64_t flag;
    std::set<int64_t> lines;
  };
  // The flag tells whether anything besides the line ports differs, and the set lists the lines
  // whose port changed. A changed linenum raises the flag but keeps the changed lines listed,
  // while a changed baud rate leaves the set empty. The order of sections and keys, the case of
  // key names and notes make no difference.
  const std::vector<Case> cases = {
      {"same", base, 0, {}},
      {"line 2 port", replace(base, "COM2", "COM7"), 0, {2}},
      {"lines 2 and 5", replace(replace(base, "COM2", "COM7"), "COM5", "COM6"), 0, {2, 5}},
      {"line 2 and linenum", replace(replace(base, "COM2", "COM7"), "linenum = 2", "linenum = 3"), 1, {2}},
      {"baud and line 2", replace(replace(base, "COM2", "COM7"), "115200", "9600"), 1, {}},
      {"second port", replace(base, "COM8", "COM9"), 1, {}},
      {"key added", base + "line_3_com = COM3\n", 1, {}},
      {"other section", replace(base, "reset = 0", "reset = 1"), 1, {}},
      {"moved and recased", "[control]\nRESET = 0\n[config]\nline_5_com = COM5\nlinenum = 2\nbaud = 115200\n"
                            "line_1_com = COM1\nline_2_com = COM2\nline_1_snd_ass_com = COM8\n# note\n",
       0, {}},
  };
  for (const auto& c : cases) {
    CfgDiffCls diff(doc(base), doc(c.changed));
    diff.ConfDiffProc();
    EXPECT_EQ(diff.GetConfUnmatchFlag(), c.flag) << c.name;
    EXPECT_EQ(diff.GetLineChgInfoSet(), c.lines) << c.name;
  }
  auto same = doc(base);
  CfgDiffCls self(same, same);
  EXPECT_TRUE(has(captured([&] { self.ConfDiffProc(); }), "ConfDiffProc 1"));
  // The number is read as decimal with leading zeros allowed, so "07" gives 7 and not an error; a
  // key without digits gives -1.
  EXPECT_EQ(self.GetLineKeyNum("line_07_com"), 7);
  EXPECT_EQ(self.GetLineKeyNum("line_12_com"), 12);
  EXPECT_EQ(self.GetLineKeyNum("line__com"), -1);
  // Both documents are read outside the expectation, so reading accepts the reference to the
  // undefined x. The error comes only when the comparison asks for the value, and ConfDiffProc
  // passes it on to its caller.
  CfgDiffCls bad(doc("[a]\nk = %(x)s\n"), doc("[a]\nk = 1\n"));
  EXPECT_THROW(bad.ConfDiffProc(), support::IniError);
}

// A child forked while another thread publishes the records (a load outside
// the module lock ends so) publishes and reads its own.
TEST(QuilletFork, AChildForkedWhileRecordsArePublishedPublishesItsOwn) {
  // The large set makes each copy slow, which raises the chance that a fork lands while the other
  // thread is busy with one.
  StateRecords big;
  for (int i = 0; i < 20000; ++i) big.apndresimg_loadskip_set.insert("section_" + std::to_string(i));
  // Published before the thread starts, so that even the first child finds a record with 20000
  // entries to copy.
  CommitRecords(std::make_shared<const StateRecords>(big));
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    while (!done) CommitRecords(std::make_shared<const StateRecords>(big));
  });
  std::vector<int> ends;
  for (int i = 0; i < 20; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Only the forking thread lives on in the child, so a lock held by the publisher at that
      // moment would stay locked there. after_fork_in_child has to run before the records are
      // touched, and the alarm ends a child that hangs, so that the parent's wait returns.
      alarm(10);
      support::after_fork_in_child();
      CommitRecords(std::make_shared<const StateRecords>(*CommittedRecords()));
      // _exit leaves without running the parent's exit handlers or flushing its copied buffers, so
      // the child cannot repeat test output or go on with the remaining tests.
      _exit(CommittedRecords()->apndresimg_loadskip_set.size() == 20000 ? 0 : 1);
    }
    int st = 0;
    // The raw wait status is kept: it is 0 only for a normal exit with code 0, so both a wrong
    // record size and a death by signal show up in the final comparison.
    ends.push_back(waitpid(pid, &st, 0) == pid ? st : -1);
  }
  done = true;
  // The thread uses `done` and `big` by reference and must have ended before they go out of scope.
  // Joining also comes before the empty commit below, which the publisher could otherwise
  // overwrite, leaving the large record for later tests.
  publisher.join();
  CommitRecords(std::make_shared<const StateRecords>());
  EXPECT_EQ(ends, std::vector<int>(20, 0));  // each exited 0, none killed by its alarm
}
