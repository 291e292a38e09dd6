// Section "package_info": the packer's command line, the product
// sub-selection, the package's product-manager record, and the host INI
// reader's rules these loaders rely on.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/regen.h"
#include "config/state.h"
#include "helpers/cfg_fixture.h"
#include "helpers/host_python.h"
#include "helpers/log_capture.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/pytext.h"
#include "product/asso_frames.h"
#include "product/halvery.h"

using namespace quillet;
using namespace args;
using testing_host::CfgFixture;
using testing_host::LogCapture;
using Names = std::vector<std::string>;

namespace {

constexpr int64_t PE = tessary::ParameterError;
// The two regeneration steps hold the recorded product and hash to a strict match, where a normal
// load, step 0, is lenient. The tables below run the same record under each.
constexpr int64_t kPrSel = LdCallParaClass::p2iload_prsel_gen_step;
constexpr int64_t kPkgRg = LdCallParaClass::p2iload_pkgregen_step;

// Hex digits can stand inside a quoted Python string as they are. Raw INI text with line breaks,
// quotes or backslashes would break the generated script.
std::string hex_of_text(const std::string& s) { return support::to_hex(support::to_bytes(s)); }

// The host reader's view of one INI text: for each (section, key), the value
// or "<absent>", and getboolean's answer or "<error>".
std::vector<std::string> host_reads(const std::string& text, const std::vector<std::pair<std::string, std::string>>& keys) {
  // The reader is built with its default settings, so its rules for comments, key case,
  // inheritance and continued lines are the ones being compared.
  std::string script =
      "import configparser\nc = configparser.ConfigParser()\nc.read_string(bytes.fromhex('" + hex_of_text(text) +
      "').decode())\n";
  for (const auto& [s, k] : keys) {
    script += "s, k = bytes.fromhex('" + hex_of_text(s) + "').decode(), bytes.fromhex('" + hex_of_text(k) +
              "').decode()\n"
              "print(c.get(s, k).encode().hex() if c.has_option(s, k) else '<absent>')\n"
              "try:\n print(int(c.getboolean(s, k)))\nexcept Exception:\n print('<error>')\n";
  }
  return testing_host::run_python_lines(script);
}

}  // namespace

// Compares the C++ INI reader with Python's configparser on the same text, instead of with answers
// written by hand. A change to the reader that departs from the host's rules shows up here before
// it confuses the loaders.
TEST(HostReader, ValuesAndBooleansAgree) {
  // The text gathers the rules that are easy to get wrong: a key inherited from DEFAULT, a "#"
  // inside a line that belongs to the value, key names that ignore case, blanks around values, an
  // empty value, a value continued on an indented line, and words that are not booleans, such as
  // "2", "maybe" and "y".
  const std::string text =
      "[DEFAULT]\nshared = on\n"
      "[storage_cfg]\next_stor_info = NAME:EF,BASE_LNA:0,BASE_SIZE:1;NAME:EF;x # not a comment\n"
      "Opt_Storage_List =  ap_flash  cp_flash \nempty =\n"
      "[package_info]\nb1 = 1\nb2 = YES\nb3 = True\nb4 = off\nb5 = No\nb6 = 0\nb7 = 2\nb8 = maybe\nb9 = \n"
      "b10 = y\nlong = a\n  b\n";
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"storage_cfg", "ext_stor_info"}, {"storage_cfg", "opt_storage_list"}, {"storage_cfg", "empty"},
      {"storage_cfg", "shared"},        {"storage_cfg", "none"},             {"package_info", "b1"},
      {"package_info", "b2"},           {"package_info", "b3"},              {"package_info", "b4"},
      {"package_info", "b5"},           {"package_info", "b6"},              {"package_info", "b7"},
      {"package_info", "b8"},           {"package_info", "b9"},              {"package_info", "b10"},
      {"package_info", "long"},         {"missing", "b1"}};
  const auto host = host_reads(text, keys);
  // An empty value prints as a blank line, so the count also proves that no blank line was lost. A
  // lost one would shift all later answers, hence the hard stop.
  ASSERT_EQ(host.size(), 2 * keys.size());
  support::IniDocument conf;
  conf.read_string(text);
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto& [s, k] = keys[i];
    const bool present = conf.has_option(s, k);
    EXPECT_EQ(present ? hex_of_text(conf.get(s, k)) : "<absent>", host[2 * i]) << s << "." << k;
    // An absent key has no value to convert. Its second host line is the error mark and is left
    // unread.
    if (!present) continue;
    auto b = support::ini_boolean(conf.get(s, k));
    // The conversion gives an optional value: empty means "not a boolean" and must line up with
    // the exception on the host side.
    EXPECT_EQ(b ? std::to_string(int(*b)) : "<error>", host[2 * i + 1]) << s << "." << k;
  }
}

namespace {

// A package folder with its product-manager file naming the given products.
struct PkgFrameFile {
  // Declared before the file path, which the constructor builds from it. Members are initialised
  // in the order of declaration, so swapping the two would read an unset string.
  std::string dir;
  std::string file;
  PkgFrameFile(const std::string& base, const Names& products) : dir(base + "/xpk"), file(dir + "/PRMgrCfg.json") {
    std::filesystem::create_directory(dir);
    // The two base configurations named in each product entry are created as real files beside the
    // product file.
    support::write_file(dir + "/uart.ini", support::to_bytes("[a]\n"));
    support::write_file(dir + "/usb.ini", support::to_bytes("[a]\n"));
    std::string sets;
    // Writes one entry for each product, with a comma before all but the first. The names go in
    // unescaped, so they must not contain quotes or backslashes.
    for (const auto& p : products)
      sets += std::string(sets.empty() ? "" : ",") + "{\"prod_name\":\"" + p +
              "\",\"specific_info\":{},\"base_uart_config_file\":\"uart.ini\",\"base_usb_config_file\":\"usb.ini\"}";
    support::write_file(file, support::to_bytes("{\"product_sets\":[" + sets + "]}"));
  }
  // Computed from the file on each call, so it is the digest of what is stored now. The digits
  // come out in lower case, and the cases below use this: the same digest in upper case must count
  // as a mismatch.
  std::string hash() const { return support::to_hex(support::digest_file(support::DigestAlg::Sha256, file)); }
};

std::string rec_line(const std::string& rec) { return "[package_info]\nselected_xpk_prmgrcfg_rec = " + rec + "\n"; }

}  // namespace

// A record has the form "path@hash:digest@SelPrd:product". The table runs it through a normal load
// and the two regeneration steps. The same mismatch that a normal load accepts is an error in the
// others.
TEST(PackageProductRecord, Cases) {
  struct Case {
    std::string rec;  // "{file}" and "{hash}" replaced; "<absent>" for no key
    std::string product;
    int64_t step;
    int64_t result;
    bool loaded;  // the package frame on args holds the file's products
    std::string line;
    std::string not_line;
  };
  const std::string good = "{file}@hash:{hash}@SelPrd:P1";
  // In a normal load a wrong product leaves an empty frame and a wrong hash still loads from the
  // recorded path, both with result 0. In the regeneration steps each of these is ParameterError,
  // and product names are case-sensitive, so "p1" is not P1. Where both are wrong in the selection
  // step, the product is reported and the hash is not. A record lacking a marker is refused even
  // in a normal load, but the two bare markers with nothing between them are accepted as a dummy.
  const std::vector<Case> cases = {
      {"<absent>", "P1", 0, 0, false, "LdPkgSubSelXPKRec entry", ""},
      {"", "P1", 0, PE, false, "LdPkgSubSelXPKRec selected_xpk_prmgrcfg_rec invalid, hash pos -1, selprd pos 0x-1", ""},
      {"ab@hash:x", "P1", 0, PE, false, "hash pos 2, selprd pos 0x-1", ""},
      {"@hash:@SelPrd:", "P1", kPrSel, 0, false, "LdPkgSubSelXPKRec  selected_xpk_prmgrcfg_rec dummy", ""},
      {good, "P1", 0, 0, true, "LdXPKPrMgrProc", ""},
      {good, "P1", kPkgRg, 0, true, "", ""},
      {good, "p1", 0, 0, false, "LdXPKPrMgrProc", ""},
      {good, "p1", kPrSel, PE, false, "LdPkgSubSelXPKRec P1 p1 ", "hash not match"},
      {good, "p1", kPkgRg, PE, false, "LdPkgSubSelXPKRec PkgRgLdStep, product not match", ""},
      // A hash that does not match: emptied, then loaded from the recorded path.
      {"{file}@hash:{HASH}@SelPrd:P1", "P1", 0, 0, true, "", ""},
      {"{file}@hash:00@SelPrd:P1", "P1", 0, 0, true, "", ""},
      {"{file}@hash:{HASH}@SelPrd:P1", "P1", kPrSel, PE, false,
       "LdPkgSubSelXPKRec PrSelGenLdStep,  xpc_prmgr hash not match", ""},
      {"{file}@hash:{HASH}@SelPrd:P1", "P1", kPkgRg, PE, false,
       "LdPkgSubSelXPKRec PkgRgLdStep, xpc_prmgr hash not match", ""},
      {"{file}@hash:00@SelPrd:Q", "P1", kPrSel, PE, false, "LdPkgSubSelXPKRec PrSelGenLdStep, product not match",
       "hash not match"},
      {"{file}@SelPrd:P1@hash:{hash}", "P1", 0, 0, false, "", ""},
      {"{file}.none@hash:@SelPrd:P1", "P1", 0, 0, false, "digest not available", ""},
  };
  for (const auto& c : cases) {
    // This fixture just lends its folder to the package file. The record must contain the file's
    // path and digest, so the file has to exist before the fixture under test is made from that
    // record.
    CfgFixture probe("[a]\n");
    PkgFrameFile xpk(probe.dir, {"P1"});
    std::string rec = c.rec;
    auto sub = [&](const std::string& from, const std::string& to) {
      // Searches from the start again after each replacement, so the new text must not contain the
      // placeholder, or the loop would not end.
      for (size_t p; (p = rec.find(from)) != std::string::npos;) rec.replace(p, from.size(), to);
    };
    sub("{file}", xpk.file);
    sub("{hash}", xpk.hash());
    sub("{HASH}", support::py::upper(xpk.hash()));
    CfgFixture fx(c.rec == "<absent>" ? std::string("[package_info]\n") : rec_line(rec));
    fx.args.tLdCallPara->p2iload_cur_step = c.step;
    fx.rec.package_info.selinfo.selected_product = c.product;
    // A marker value that separates the outcomes: a failed call must leave it in place, while a
    // successful one replaces it with the loaded path or an empty string.
    fx.args.xpk_prmgrcfg_path = "untouched";
    LogCapture log;
    EXPECT_EQ(LdPkgSubSelXPKRec(fx.args, fx.rec, fx.conf), c.result) << rec;
    if (c.result == 0) {
      ASSERT_TRUE(fx.args.tXPKPRFrm) << rec;
      // Success always leaves a frame behind, perhaps an empty one. Callers therefore have to ask
      // for its load state and can't infer it from the pointer.
      EXPECT_EQ(fx.args.tXPKPRFrm->GetLoadStat(), c.loaded ? 1 : 0) << rec;
      EXPECT_EQ(fx.args.tXPKPRFrm->GetSelProd("P1") != nullptr, c.loaded) << rec;
      EXPECT_EQ(fx.args.xpk_prmgrcfg_path, c.loaded ? xpk.file : "") << rec;
    } else {
      EXPECT_EQ(fx.args.xpk_prmgrcfg_path, "untouched") << rec;
      EXPECT_FALSE(fx.args.tXPKPRFrm) << rec;
    }
    EXPECT_TRUE(log.has(c.line)) << rec << "\n" << log.text();
    if (!c.not_line.empty()) { EXPECT_FALSE(log.has(c.not_line)) << rec; }
  }
}

namespace {

// Holds the keys that an enabled sub-selection requires, except the type of the base
// configuration. Leaving that out lets a case test a wrong type by itself.
const std::string kOnKeys =
    "[package_info]\nselect_product_support = 1\npkg_bins_regen_targetdir = regen\nold_package_defined_product = "
    "OLD\nselected_product = P1\n";
const std::string kOnUart = kOnKeys + "selected_base_inicfg_type = uart\n";

// The sub-selection with a local frame holding `local` products.
int64_t subsel(CfgFixture& fx, const Names& local = {}) {
  // Products carry just a name here, which is all the look-up in these tests needs.
  halvery::HalveryClass frame;
  for (const auto& n : local) {
    auto p = std::make_shared<halvery::ProductClass>();
    p->name = n;
    frame.product_dict.add(n, p);
  }
  fx.args.tHalvery = halvery::FrameOf(frame);
  // Fields that a text does not mention must show their defaults, so nothing may remain from an
  // earlier call.
  fx.rec.package_info.reset();
  return LoadPkgSubSel(fx.args, fx.ctx());
}

}  // namespace

// With the support switch off, selection keys must not be present. With it on, a set of keys must
// be. The expected line names the first fault found, and the excluded line shows that checking
// stopped there.
TEST(ProductSubSelection, CoherenceRules) {
  struct Case {
    std::string text;
    int64_t result;
    std::string line;
    std::string not_line;
  };
  // Without the switch no rule applies, so a lone selected_product passes. A switch of "2" or
  // "yes" counts as off, and then even an empty selected_product is refused, because presence
  // matters and not the value. With the switch on, the order is target folder, old product,
  // selected product, then type, which must be "uart" or "usb" in lower case. In the last case the
  // keys are coherent but the package record is not, so the load stops before the product look-up
  // logs anything.
  const std::vector<Case> cases = {
      {"[package_info]\nselected_product = P\n", 0, "", ""},
      {"[package_info]\nselect_product_support = 2\nselected_product = P\n", PE,
       "invalid config, select_product_support 0, selected_product corrupt", ""},
      {"[package_info]\nselect_product_support = yes\nselected_product =\n", PE, "selected_product corrupt", ""},
      {"[package_info]\nselect_product_support = 0\nselected_product = P\nold_package_defined_product = O\n", PE,
       "invalid config, select_product_support 0, old_package_defined_product corrupt", "selected_product corrupt"},
      {"[package_info]\nselect_product_support = 0\nselect_ovwr_storcfg = 1\n", PE, "select_ovwr_storcfg corrupt", ""},
      {"[package_info]\nselect_product_support = 0\nselected_base_inicfg_rec = x\n", PE,
       "selected_base_inicfg_rec corrupt", ""},
      {"[package_info]\nselect_product_support = 0\npkg_bins_regen_targetdir = d\nselected_xpk_prmgrcfg_rec = x\n"
       "select_xpk_ovwrcfg_path = p\n",
       0, "", ""},
      {"[package_info]\nselect_product_support = 1\nold_package_defined_product = O\n", PE,
       "invalid config, select_product_support 1,  pkg_bins_regen_targetdir not configured", "selected_product not"},
      {"[package_info]\nselect_product_support = 1\npkg_bins_regen_targetdir = d\nselected_product = P\n", PE,
       "invalid config, select_product_support 1, old_package_defined_product not configured", ""},
      {"[package_info]\nselect_product_support = 1\npkg_bins_regen_targetdir = d\nold_package_defined_product = O\n",
       PE, "invalid config, select_product_support 1, selected_product not configured", ""},
      {"[package_info]\nselect_product_support = 1\npkg_bins_regen_targetdir = d\nold_package_defined_product = O\n"
       "selected_product =\n",
       PE, "invalid config, selected_product empty string", ""},
      {"[package_info]\nselect_product_support = 1\npkg_bins_regen_targetdir = d\nold_package_defined_product = O\n"
       "selected_product = P\n",
       PE, "invalid config, selected_base_inicfg_type  illegal, support uart or usb only", ""},
      {kOnKeys + "selected_base_inicfg_type = UART\n", PE, "selected_base_inicfg_type UART illegal", ""},
      {kOnUart + "selected_xpk_prmgrcfg_rec =\n", PE, "selprd pos 0x-1", "LoadPkgSubSel ,"},
  };
  for (const auto& c : cases) {
    // Later keys override earlier ones of the same name in these texts.
    CfgFixture fx(c.text);
    LogCapture log;
    EXPECT_EQ(subsel(fx), c.result) << c.text;
    EXPECT_TRUE(log.has(c.line)) << c.text << "\n" << log.text();
    if (!c.not_line.empty()) { EXPECT_FALSE(log.has(c.not_line)) << c.text; }
  }
}

TEST(ProductSubSelection, FieldsAndLookUp) {
  {
    // Sets switches and texts to odd values, to check what happens when a key is present but can't
    // be read as a number, and when it is empty.
    CfgFixture fx(kOnUart + "select_ovwr_storcfg = abc\nselected_regen_subdir_postfix =\nselected_base_inicfg_rec = r\n"
                            "select_xpk_ovwrcfg_path = ovwr.ini\n");
    LogCapture log;
    ASSERT_EQ(subsel(fx, {"P1"}), 0);
    const SubSelInfo& s = fx.rec.package_info.selinfo;
    EXPECT_EQ(fx.rec.package_info.pkg_bins_regen_targetdir, fx.dir + "/regen");
    EXPECT_EQ(s.select_product_support, 1);
    EXPECT_EQ(s.old_package_defined_product, "OLD");
    // "abc" is not a number, yet the switch becomes 1. The failed read is logged, as checked at
    // the end of this block.
    EXPECT_EQ(s.select_ovwr_storcfg, 1);
    EXPECT_EQ(s.selected_regen_sub_targedir, 1);
    // An empty postfix is kept because the key is present. The next block leaves the key out and
    // gets "_images".
    EXPECT_EQ(s.selected_regen_subdir_postfix, "");
    EXPECT_EQ(s.selected_base_inicfg_rec, "r");
    EXPECT_EQ(s.select_xpk_ovwrcfg_explicit, 0);
    EXPECT_EQ(s.select_xpk_ovwrcfg_path, fx.dir + "/ovwr.ini");
    EXPECT_EQ(s.select_product_finded, 1);
    EXPECT_TRUE(log.has("LoadPkgSubSel , tProductSel P1  exist, local or xpk 0"));
    EXPECT_TRUE(log.has("CfgGetOpt except:section[package_info] and option[select_ovwr_storcfg]"));
  }
  {
    CfgFixture fx(kOnUart + "select_xpk_ovwrcfg_explicit = abc\nselected_regen_sub_targedir = 0\n");
    LogCapture log;
    // The local frame holds Q and not the selected P1. A product that is found nowhere is no error
    // at this point: the load returns 0, and callers have to test select_product_finded.
    ASSERT_EQ(subsel(fx, {"Q"}), 0);
    const SubSelInfo& s = fx.rec.package_info.selinfo;
    EXPECT_EQ(s.select_xpk_ovwrcfg_explicit, 1);
    EXPECT_EQ(s.selected_regen_sub_targedir, 0);
    EXPECT_EQ(s.selected_regen_subdir_postfix, "_images");
    EXPECT_EQ(s.select_product_finded, 0);
    EXPECT_TRUE(log.has("LoadPkgSubSel , tProductSel P1 not  exist, "));
  }
  {
    // In both frames: the package's.
    CfgFixture probe("[a]\n");
    // The record is valid, so the package frame gets loaded and P1 then exists both there and in
    // the local frame. The 1 in the log stands for the package's, against 0 in the first block for
    // the local one.
    PkgFrameFile xpk(probe.dir, {"P1"});
    CfgFixture fx(kOnUart + "selected_xpk_prmgrcfg_rec = " + xpk.file + "@hash:" + xpk.hash() + "@SelPrd:P1\n");
    LogCapture log;
    ASSERT_EQ(subsel(fx, {"P1"}), 0);
    EXPECT_TRUE(log.has("local or xpk 1"));
    EXPECT_EQ(fx.rec.package_info.selinfo.selected_xpk_prmgrcfg_rec, xpk.file + "@hash:" + xpk.hash() + "@SelPrd:P1");
  }
  {
    // Without the key the sub-selection keeps its reset values.
    CfgFixture fx("[package_info]\npkg_bins_regen_targetdir = x\n");
    fx.rec.package_info.pkg_bins_regen_targetdir = "before";
    // Called directly, because subsel would reset the package record first and the "before" set
    // above would not reach the loader. Its survival shows that the target folder is not read
    // without the switch.
    ASSERT_EQ(LoadPkgSubSel(fx.args, fx.ctx()), 0);
    EXPECT_EQ(fx.rec.package_info.pkg_bins_regen_targetdir, "before");
    EXPECT_EQ(fx.rec.package_info.selinfo.selected_regen_subdir_postfix, "_images");
  }
}

// Makes sure that a package frame exists once loading is done. An existing frame and its path are
// kept, and a missing one is replaced by an empty frame, unless a product selection is active:
// that selection can't work without a frame and is refused.
TEST(ProductSubSelection, DefaultPackageFrame) {
  CfgFixture fx("[package_info]\n");
  fx.rec.package_info.reset();
  fx.args.tXPKPRFrm = halvery::FrameOf(halvery::HalveryClass());
  // The value shows whether the call touched the path: it must survive while a frame exists and be
  // emptied when a new one is made.
  fx.args.xpk_prmgrcfg_path = "kept";
  EXPECT_EQ(ChkAndLdDefaultXPK(fx.args, fx.rec, fx.conf), 0);
  EXPECT_EQ(fx.args.xpk_prmgrcfg_path, "kept");
  fx.args.tXPKPRFrm.reset();
  EXPECT_EQ(ChkAndLdDefaultXPK(fx.args, fx.rec, fx.conf), 0);
  ASSERT_TRUE(fx.args.tXPKPRFrm);
  EXPECT_EQ(fx.args.tXPKPRFrm->GetLoadStat(), 0);
  EXPECT_EQ(fx.args.xpk_prmgrcfg_path, "");
  fx.args.tXPKPRFrm.reset();
  fx.rec.package_info.selinfo.select_product_support = 1;
  LogCapture log;
  EXPECT_EQ(ChkAndLdDefaultXPK(fx.args, fx.rec, fx.conf), PE);
  EXPECT_TRUE(log.has("ChkAndLdDefaultXPK failed, select_product_support 1, tXPKPRFrm not  exist"));
  fx.rec.package_info.reset();
}

namespace {

int64_t pkginfo(CfgFixture& fx) {
  // Gives the loader an empty product frame, so no case here can succeed or fail because of a
  // local product.
  fx.args.tHalvery = halvery::FrameOf(halvery::HalveryClass());
  return LoadPkgInfo(fx.args, fx.ctx());
}

}  // namespace

// The packer's command line is a list of seven texts: the extract option, then option and value
// for the package, the info file and the target folder. The last four are filled only when the
// package flag is 1 and the package is an existing file. Otherwise they are empty strings, so the
// positions never shift.
TEST(PackageSection, ExtractArguments) {
  // The build puts the packer where the default names it.
  EXPECT_TRUE(support::is_regular_file(GetDefaultAbsFile("brenko"))) << GetDefaultAbsFile("brenko");
  // The name of a packer that does not exist, made absolute in the same way as the loader does it,
  // so it can be compared with the logged path.
  const std::string missing = GetDefaultAbsFile("no-packer");
  struct Case {
    std::string body;  // below [package_info]; "{pkg}" is an existing package below the folder
    int64_t result;
    Names list;  // "{dir}" replaced
    std::string line;
  };
  // By default the info file and the temporary folder sit beside the package. An absent key gets
  // that default, but an empty one stays empty. Paths are normalised, so "pkgs/../pkgs" becomes
  // "pkgs". A missing packer is merely logged, while an option other than the packer's own is
  // refused, after the list has been filled with it. A folder in place of the package counts as
  // missing, which is an error when the flag is 1.
  const std::vector<Case> cases = {
      {"", 0, {"-E", "-input", "", "", "", "", ""}, "invalid config, pkg extract pkg \"\""},
      {"pkgflag = 1\narg_pkg_path_val = pkgs/a.binpkg\npkg_extract_exe = no-packer\n", 0,
       {"-E", "-input", "{dir}/pkgs/a.binpkg", "-info", "{dir}/pkgs/imagedata.json", "-dir", "{dir}/pkgs/pkg_extract_tmp"},
       "invalid config, pkg extract exe \"" + missing + "\""},
      {"pkgflag = 1\narg_pkg_path_val = pkgs/../pkgs/a.binpkg\narg_info_path_val = info.json\narg_extract_dir_val =\n"
       "arg_extract_opt = -E\narg_info_path_opt = -info\n",
       0, {"-E", "-input", "{dir}/pkgs/a.binpkg", "-info", "{dir}/info.json", "-dir", ""}, ""},
      // Only the packer's own options: nothing else reaches its command line.
      {"pkgflag = 1\narg_pkg_path_val = pkgs/a.binpkg\narg_extract_opt = -C\n", PE,
       {"-C", "-input", "{dir}/pkgs/a.binpkg", "-info", "{dir}/pkgs/imagedata.json", "-dir", "{dir}/pkgs/pkg_extract_tmp"},
       "invalid config, arg_extract_opt -C, the packer's option is -E"},
      {"pkgflag = 1\narg_pkg_path_val = pkgs/a.binpkg\narg_info_path_opt =\n", PE,
       {"-E", "-input", "{dir}/pkgs/a.binpkg", "", "{dir}/pkgs/imagedata.json", "-dir", "{dir}/pkgs/pkg_extract_tmp"},
       "invalid config, arg_info_path_opt , the packer's option is -info"},
      {"arg_pkg_path_opt = -input -x\n", PE, {"-E", "-input -x", "", "", "", "", ""}, "arg_pkg_path_opt -input -x"},
      {"pkgflag = 1\narg_pkg_path_val = pkgs/a.binpkg\narg_info_path_val =\npkg_extract_exe =\n", 0,
       {"-E", "-input", "{dir}/pkgs/a.binpkg", "-info", "", "-dir", "{dir}/pkgs/pkg_extract_tmp"},
       "invalid config, pkg extract exe \"\""},
      {"pkgflag = 2\narg_pkg_path_val = pkgs/a.binpkg\n", 0, {"-E", "-input", "{dir}/pkgs/a.binpkg", "", "", "", ""},
       "invalid config, pkg extract pkg \"{dir}/pkgs/a.binpkg\""},
      {"pkgflag = yes\n", 0, {"-E", "-input", "", "", "", "", ""}, "CfgGetOpt except:section[package_info] and option[pkgflag]"},
      // A configured package that is missing fails the load.
      {"pkgflag = 1\narg_pkg_path_val = none.binpkg\nselect_product_support = 1\n", tessary::PkgPathNotExistErr,
       {"-E", "-input", "{dir}/none.binpkg", "", "", "", ""}, "invalid config, pkg extract pkg \"{dir}/none.binpkg\""},
      {"pkgflag = 1\narg_pkg_path_val = pkgs\n", tessary::PkgPathNotExistErr,
       {"-E", "-input", "{dir}/pkgs", "", "", "", ""}, ""},
  };
  for (const auto& c : cases) {
    CfgFixture fx("[package_info]\n" + c.body);
    std::filesystem::create_directory(fx.dir + "/pkgs");
    fx.file("pkgs/a.binpkg", 8);
    LogCapture log;
    EXPECT_EQ(pkginfo(fx), c.result) << c.body;
    const PackageInfo& p = fx.rec.package_info;
    Names want;
    // Taken by value, because the placeholder is replaced in the text and the table itself is
    // constant.
    for (std::string s : c.list) {
      if (auto pos = s.find("{dir}"); pos != std::string::npos) s.replace(pos, 5, fx.dir);
      want.push_back(s);
    }
    EXPECT_EQ(p.pkg_extract_para_list, want) << c.body;
    std::string line = c.line;
    if (auto pos = line.find("{dir}"); pos != std::string::npos) line.replace(pos, 5, fx.dir);
    EXPECT_TRUE(log.has(line)) << c.body << "\n" << log.text();
    // One of these cases sets the support switch to 1 without its companion keys. The value still
    // being 0 shows that a missing package ends the load before the sub-selection is read.
    if (c.result == tessary::PkgPathNotExistErr) { EXPECT_EQ(p.selinfo.select_product_support, 0) << c.body; }
  }
  CfgFixture fx("[package_info]\n");
  LogCapture log;
  ASSERT_EQ(pkginfo(fx), 0);
  EXPECT_EQ(fx.rec.package_info.pkg_extract_exe, GetDefaultAbsFile("brenko"));
  EXPECT_TRUE(log.has("config, pkg_inicfg_regened_state default"));
}

TEST(PackageSection, FlagsStateAndDefaults) {
  {
    CfgFixture fx("[control]\n");
    // Stale values from an earlier load. The configuration has no package section, so the loader
    // must put the defaults back instead of leaving these.
    fx.rec.package_info.pkgflag = 1;
    fx.rec.package_info.selinfo.selected_product = "x";
    ASSERT_EQ(pkginfo(fx), 0);
    const PackageInfo& p = fx.rec.package_info;
    EXPECT_EQ(p.pkgflag, 0);
    EXPECT_EQ(p.pkg_extract_exe, "");
    EXPECT_EQ(p.arg_info_path_val, "imagedata.json");
    EXPECT_TRUE(p.pkg_extract_para_list.empty());
    EXPECT_EQ(p.selinfo.selected_product, "");
  }
  struct Regen {
    std::string value;
    int64_t result, intv;
  };
  // The state must match one of two words exactly: a capital letter or an empty value is an error.
  // An absent key is different and is accepted as the default, as the test before this one shows.
  for (const Regen& r : std::vector<Regen>{{"forward_regened", 0, args::PkgFwdRegenedStateIntV},
                                           {"backward_restored", 0, args::PkgBwdRegenedStateIntV},
                                           {"Forward_regened", tessary::PkgIniCfgRegenStateErr, 0},
                                           {"", tessary::PkgIniCfgRegenStateErr, 0}}) {
    CfgFixture fx("[package_info]\npkg_inicfg_regened_state = " + r.value + "\n");
    fx.rec.package_info.reset();
    // The old entry must survive a refused state, which shows that the state is checked before the
    // command line is rebuilt.
    fx.rec.package_info.pkg_extract_para_list = {"old"};
    LogCapture log;
    EXPECT_EQ(pkginfo(fx), r.result) << r.value;
    EXPECT_EQ(fx.rec.package_info.pkg_inicfg_regened_intv, r.intv) << r.value;
    if (r.result != 0) {
      EXPECT_TRUE(log.has("invalid config, pkg_inicfg_regened_state " + r.value)) << r.value;
      EXPECT_EQ(fx.rec.package_info.pkg_extract_para_list, Names{"old"});
    }
  }
  // backward_cfg_restore_en: present is 1, whatever its value.
  for (const auto& [v, want] : std::vector<std::pair<std::string, int64_t>>{
           {"1", 1}, {"on", 1}, {"0", 1}, {"off", 1}, {"2", 1}, {"", 1}}) {
    // The product list is read only together with pkg_product_support_list, which is present here.
    // The last fixture of this test leaves that key out and gets an empty list from the same kind
    // of text.
    CfgFixture fx("[package_info]\nbackward_cfg_restore_en = " + v + "\npkg_drmd_burnaddr_nocompare = 1\n"
                  "pkg_drmd_burnsize_nocheck = 1\npkg_product_support_list = x\nsupport_products_list = P1 P2\n");
    ASSERT_EQ(pkginfo(fx), 0) << v;
    EXPECT_EQ(fx.rec.package_info.backward_cfg_restore_en, want) << v;
    EXPECT_EQ(fx.rec.package_info.pkg_drmd_burnaddr_nocompare, 1);
    EXPECT_EQ(fx.rec.package_info.pkg_drmd_burnsize_nocheck, 1);
    EXPECT_EQ(fx.rec.package_info.support_products_list, "P1 P2");
  }
  CfgFixture fx("[package_info]\nsupport_products_list = P1\n");
  ASSERT_EQ(pkginfo(fx), 0);
  // The other half of the rule above: with the key absent the value is 0, so "0" or "off" in the
  // text does not switch this off, but removing the key does.
  EXPECT_EQ(fx.rec.package_info.backward_cfg_restore_en, 0);
  EXPECT_EQ(fx.rec.package_info.support_products_list, "");
}

TEST(PackageSection, ChinesePackagePath) {
  // A marker in the tool folder can allow such paths. The refusal can't be observed then, so the
  // test is skipped and not failed.
  if (chk_chinese_forbid() == 0) GTEST_SKIP() << "CJK paths allowed by the tool folder's marker";
  // The package is not created and the package flag is not set. The error therefore comes from the
  // characters in the path and not from a missing file.
  CfgFixture fx("[package_info]\narg_pkg_path_val = \xe5\x8c\x85.binpkg\n");
  LogCapture log;
  EXPECT_EQ(pkginfo(fx), tessary::ChineseCharsErr);
  EXPECT_TRUE(log.has("LoadPara failed, arg_pkg_path_val  " + fx.dir + "/\xe5\x8c\x85.binpkg, contain chinese "));
}

// A configuration named through a link and a ".." is rewritten where the
// name leads, in that folder's area: not at the name the text would make of
// it, another file there.
TEST(ProductRewrite, IsStoredWhereTheNameLeads) {
  namespace fs = std::filesystem;
  const std::string dir = testing_host::make_temp_dir();
  for (const char* d : {"site", "other/dir"}) fs::create_directories(dir + "/" + d);
  // The link's target is relative to the folder holding the link, so site/lnk leads to other/dir.
  // The ".." after it then means other. Removing "lnk/.." as text would give site instead.
  fs::create_directory_symlink("../other/dir", dir + "/site/lnk");
  // A decoy at the place a purely textual reading would reach. It must keep its content.
  support::write_file(dir + "/site/config.ini", support::to_bytes("another file"));
  support::write_file(dir + "/other/config.ini", support::to_bytes("[package_info]\nselected_product = a\n"));
  support::IniDocument cf;
  cf.read_string("[package_info]\nselected_product = b\n");
  // The system resolves this name to other/config.ini, whose product is changed from a to b.
  quillet::StoreProductRewrite(cf, dir + "/site/lnk/../config.ini");
  EXPECT_EQ(support::read_text_file(dir + "/site/config.ini", 1 << 16), "another file");
  EXPECT_EQ(support::read_text_file(dir + "/other/config.ini", 1 << 16), cf.write());
  // The rewrite's own record must lie beside the file that was really changed. The next line makes
  // sure that no such area appeared in the decoy's folder.
  EXPECT_TRUE(fs::exists(dir + "/other/.img.runs/config.ini.rewrite.json"));
  EXPECT_FALSE(fs::exists(dir + "/site/.img.runs"));
  // This folder comes from a helper and not from a fixture, so the test removes it itself. The
  // checks above are not fatal ones, so this line is reached even when one of them fails.
  fs::remove_all(dir);
}
