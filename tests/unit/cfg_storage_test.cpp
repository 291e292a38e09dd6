// The storage layout: section "storage_cfg", its external-storage items and
// their windows, and the layout taken from the selected product.
#include <gtest/gtest.h>

#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/state.h"
#include "helpers/cfg_fixture.h"
#include "helpers/log_capture.h"
#include "product/halvery.h"

using namespace quillet;
using namespace args;
using testing_host::CfgFixture;
using testing_host::LogCapture;
using Names = std::vector<std::string>;

namespace {

// The section header is written even for an empty body, so storage("") means a section with no
// keys, which is a different case from a configuration without the section.
CfgFixture storage(const std::string& body) { return CfgFixture("[storage_cfg]\n" + body); }

// LoadStorCfg with the sub-selection off.
int64_t load(CfgFixture& fx) {
  // Clears whatever the fixture or the test put in package_info, so tests that set up a product
  // selection must call LoadStorCfg directly instead of this helper.
  fx.rec.package_info.reset();
  return LoadStorCfg(fx.args, fx.ctx());
}

}  // namespace

TEST(StorageFromIni, FlashKeys) {
  // opt is the raw list text as stored, while the two spec lists hold that text's split form for
  // AP and CP. An empty list means nothing was set, and {""} means the key was there with an empty
  // value.
  struct Case {
    std::string body;
    std::string opt;
    Names ap_spec, cp_spec;
    int64_t ap_size, cp_size, cp_base;
  };
  // Numbers are read as hex with or without the prefix, so 200000 gives 0x200000, and unreadable
  // text such as zz falls back to the default. CP flash counts as on when its name occurs exactly
  // once in the list text: cp_flash_x turns it on, the doubled name does not. While it is off its
  // size stays 0 even if cp_flash_size is given, but its base address is still taken. Image lists
  // split at each single space, so two spaces yield an empty name in between.
  const std::vector<Case> cases = {
      {"", "", {}, {}, 0x400000, 0, 0x8800000},
      {"opt_storage_list = ap_flash cp_flash\n", "ap_flash cp_flash", {}, {"cp_system"}, 0x400000, 0x100000, 0x8800000},
      {"opt_storage_list = cp_flash cp_flash\n", "cp_flash cp_flash", {}, {}, 0x400000, 0, 0x8800000},
      {"opt_storage_list = cp_flash_x\n", "cp_flash_x", {}, {"cp_system"}, 0x400000, 0x100000, 0x8800000},
      {"opt_storage_list = cp_flash\ncp_flash_spec_images = a b\n", "cp_flash", {}, {"a", "b"}, 0x400000, 0x100000,
       0x8800000},
      {"cp_flash_spec_images = x\n", "", {}, {"x"}, 0x400000, 0, 0x8800000},
      {"ap_flash_spec_images =\n", "", {""}, {}, 0x400000, 0, 0x8800000},
      {"ap_flash_spec_images = a  b\n", "", {"a", "", "b"}, {}, 0x400000, 0, 0x8800000},
      {"ap_flash_size = 0x200000\n", "", {}, {}, 0x200000, 0, 0x8800000},
      {"ap_flash_size = 200000\n", "", {}, {}, 0x200000, 0, 0x8800000},
      {"ap_flash_size = zz\n", "", {}, {}, 0x400000, 0, 0x8800000},
      {"cp_flash_size = 0x200000\ncp_flash_base_addr = 9000000\n", "", {}, {}, 0x400000, 0, 0x9000000},
      {"opt_storage_list = cp_flash\ncp_flash_size = 0x200000\n", "cp_flash", {}, {"cp_system"}, 0x400000, 0x200000,
       0x8800000},
      {"opt_storage_list = cp_flash\ncp_flash_size = zz\n", "cp_flash", {}, {"cp_system"}, 0x400000, 0x100000,
       0x8800000},
  };
  for (const auto& c : cases) {
    CfgFixture fx = storage(c.body);
    LogCapture log;
    // A failed load ends the whole test here, since the field checks below mean nothing without a
    // loaded layout.
    ASSERT_EQ(load(fx), 0) << c.body;
    const StorageCfg& s = fx.rec.storage_cfg;
    EXPECT_EQ(s.opt_storage_list, c.opt) << c.body;
    EXPECT_EQ(s.ap_flash_spec_images, c.ap_spec) << c.body;
    EXPECT_EQ(s.cp_flash_spec_images, c.cp_spec) << c.body;
    EXPECT_EQ(s.ap_flash_size, c.ap_size) << c.body;
    EXPECT_EQ(s.cp_flash_size, c.cp_size) << c.body;
    EXPECT_EQ(s.cp_flash_base_addr, c.cp_base) << c.body;
    EXPECT_EQ(s.stor_cfg_src, args::StorFrIniCfgSrc);
    EXPECT_EQ(s.stor_cfg_result, 1);
    // Compares two booleans, so the line must appear when the CP size is 0 and must be absent when
    // it is not.
    EXPECT_EQ(log.has("LoadStorFrIniCfg cp_flash_size 0"), c.cp_size == 0) << c.body;
  }
}

TEST(StorageFromIni, FormatPathAndDefaults) {
  {
    // The C++ literal holds one backslash, which has to come out as a forward slash before the
    // path is joined to the fixture's directory.
    CfgFixture fx = storage("format_path = fmt\\a.bin\n");
    ASSERT_EQ(load(fx), 0);
    EXPECT_EQ(fx.rec.storage_cfg.format_path, fx.dir + "/fmt/a.bin");
  }
  {
    // The parent step is folded away as text: sub/../b.bin becomes b.bin, and the test creates no
    // sub directory for it.
    CfgFixture fx = storage("format_path = sub/../b.bin\n");
    ASSERT_EQ(load(fx), 0);
    EXPECT_EQ(fx.rec.storage_cfg.format_path, fx.dir + "/b.bin");
  }
  {
    // An absolute path is kept as it stands and not put under the fixture's directory.
    CfgFixture fx = storage("format_path = /abs/x.bin\n");
    ASSERT_EQ(load(fx), 0);
    EXPECT_EQ(fx.rec.storage_cfg.format_path, "/abs/x.bin");
  }
  // No section: the reset values whatever the sub-selection says.
  CfgFixture fx("[control]\n");
  // Set after construction and followed by a direct LoadStorCfg call, because load() would clear
  // the flag again.
  fx.rec.package_info.selinfo.select_product_support = 1;
  ASSERT_EQ(LoadStorCfg(fx.args, fx.ctx()), 0);
  const StorageCfg& s = fx.rec.storage_cfg;
  EXPECT_EQ(s.stor_cfg_src, args::StorFrDefCfgVal);
  // This field is not the return code: the load returns 0 here as well, but 1 is kept for a
  // section that was read and accepted.
  EXPECT_EQ(s.stor_cfg_result, 0);
  EXPECT_EQ(s.ap_flash_base_addr, 0x800000);
  EXPECT_EQ(s.cp_flash_size, 0);
  EXPECT_TRUE(s.ext_stor_dict.empty());
}

TEST(StorageFromIni, ExternalStorageItems) {
  struct Stor {
    std::string name;
    int64_t lna, size;
  };
  // stors is the complete expected content of ext_stor_dict after the load, on failure too, and
  // line is a piece of the log text.
  struct Case {
    std::string value;
    int64_t result;
    std::vector<Stor> stors;
    std::string line;
  };
  // A valid item that rows extend with a separator or a second item, so that only the added part
  // decides the outcome.
  const std::string ef = "NAME:EF,BASE_LNA:0x10000000,BASE_SIZE:0x100000";
  // Items are split at semicolons, pairs at commas, key and value at the colon. An empty item is
  // skipped, but an empty pair after a trailing comma is refused. Keys are case-sensitive, and an
  // unknown one such as X is only logged. The accepted names are EF, or EFID with two digits. A
  // number may have blanks around it, a name may not. A repeated name keeps the later item, so EF
  // ends at 0x30000000. In the last row the first item stays stored although the second one fails
  // the load with 63, which is 0x3f.
  const std::vector<Case> cases = {
      {"", 0, {}, "ext_stor_cur_item_str[0] empty, ignored"},
      {ef + ";", 0, {{"EF", 0x10000000, 0x100000}}, "ext_stor_cur_item_str[1] empty, ignored"},
      {"BASE_SIZE:400000,NAME:EFID01,BASE_LNA:10000000,X:1", 0, {{"EFID01", 0x10000000, 0x400000}},
       "ParseIniExtStorItem [3] [X]=1 "},
      {"NAME:EFID99,BASE_LNA: 0X20000000 ,BASE_SIZE:10", 0, {{"EFID99", 0x20000000, 0x10}}, ""},
      {ef + ";NAME:EF,BASE_LNA:0x30000000,BASE_SIZE:0x1000", 0, {{"EF", 0x30000000, 0x1000}}, ""},
      {"name:EF,BASE_LNA:0,BASE_SIZE:0", 63, {}, "ParseIniExtStorItem NAME not exist, keys ['name', 'BASE_LNA', 'BASE_SIZE']"},
      {"NAME:EF,BASE_SIZE:1", 63, {}, "ParseIniExtStorItem BASE_LNA not exist"},
      {"NAME:EF,BASE_LNA:1", 63, {}, "ParseIniExtStorItem BASE_SIZE not exist"},
      {"NAME:EFID1,BASE_LNA:0,BASE_SIZE:1", 63, {}, "ChkEFStorTypeStrForExtStor tStorage.name EFID1 not unlegal"},
      {"NAME:EFX,BASE_LNA:0,BASE_SIZE:1", 63, {}, "not unlegal"},
      {"NAME:EFID0A,BASE_LNA:0,BASE_SIZE:1", 63, {}, "not unlegal"},
      {"NAME:EF ,BASE_LNA:0,BASE_SIZE:1", 63, {}, "not unlegal"},
      {ef + ",", 63, {}, "ParseIniExtStorItem item_pair_str , key_and_val_in_list [''] invalid"},
      {"NAME:EF:1,BASE_LNA:0,BASE_SIZE:1", 63, {}, "key_and_val_in_list ['NAME', 'EF', '1'] invalid"},
      {":EF,BASE_LNA:0,BASE_SIZE:1", 63, {}, "ParseIniExtStorItem key_and_val_in_list[0] emtpy"},
      {"NAME:EF,BASE_LNA:0xZZ,BASE_SIZE:1", 63, {}, "ParseIniExtStorItem except, storage  NAME "},
      {"NAME:EF,BASE_LNA:,BASE_SIZE:1", 63, {}, "CRITICAL  A fatal error occurred: "},
      {ef + ";NAME:EF1,BASE_LNA:0,BASE_SIZE:1", 63, {{"EF", 0x10000000, 0x100000}},
       "invalid config, ParseBsIniExtStorItem failed, return 0x3f"},
  };
  for (const auto& c : cases) {
    CfgFixture fx = storage("ext_stor_info = " + c.value + "\n");
    LogCapture log;
    EXPECT_EQ(load(fx), c.result) << c.value;
    const StorageCfg& s = fx.rec.storage_cfg;
    // Equal sizes plus finding each wanted name below prove that nothing extra was stored. The
    // check is fatal so that one bad row does not go on to misleading look-ups.
    ASSERT_EQ(s.ext_stor_dict.size(), c.stors.size()) << c.value;
    for (const auto& want : c.stors) {
      auto it = s.ext_stor_dict.find(want.name);
      // Must be fatal, as the iterator is dereferenced on the next lines.
      ASSERT_NE(it, s.ext_stor_dict.end()) << c.value;
      EXPECT_EQ(it->second->base_lna, want.lna) << c.value;
      EXPECT_EQ(it->second->base_size, want.size) << c.value;
    }
    EXPECT_EQ(s.stor_cfg_result, c.result == 0 ? 1 : 0) << c.value;
    EXPECT_TRUE(log.has(c.line)) << c.value << "\n" << log.text();
  }
}

// Windows reach a line only when they lie in the 32-bit address space, hold
// a byte and meet neither a flash window nor each other.
TEST(StorageFromIni, ExternalStorageWindows) {
  struct Case {
    std::string value;
    int64_t result;
  };
  // A window runs from its base up to but not including base plus size. 0x10000000 with size
  // 0x1000 ends at 0x10001000, so a neighbour may start there, while one at 0x10000FFF shares a
  // byte. AP flash covers 0x800000 up to 0xC00000 by default, which takes in 0xBFFFFF. A window
  // may end exactly at 0x100000000, one byte more is refused. A negative base is refused even
  // though -0x10 plus 0x20 ends above zero.
  const std::vector<Case> cases = {
      {"NAME:EFID01,BASE_LNA:10000000,BASE_SIZE:1000;NAME:EFID02,BASE_LNA:10001000,BASE_SIZE:1000", 0},
      {"NAME:EFID01,BASE_LNA:10000000,BASE_SIZE:1000;NAME:EFID02,BASE_LNA:10000FFF,BASE_SIZE:1000", 63},
      {"NAME:EF,BASE_LNA:0xBFFFFF,BASE_SIZE:2", 63},        // into AP flash
      {"NAME:EF,BASE_LNA:0x7FFFFF,BASE_SIZE:1", 0},          // just below it
      {"NAME:EF,BASE_LNA:0xFFFFF000,BASE_SIZE:0x1000", 0},   // up to the last address
      {"NAME:EF,BASE_LNA:0xFFFFF000,BASE_SIZE:0x1001", 63},  // past it
      {"NAME:EF,BASE_LNA:0x20000000,BASE_SIZE:0", 63},
      {"NAME:EF,BASE_LNA:-0x10,BASE_SIZE:0x20", 63},
      {"NAME:EF,BASE_LNA:0x1_0000_0000,BASE_SIZE:1", 63},
  };
  for (const auto& c : cases) {
    CfgFixture fx = storage("ext_stor_info = " + c.value + "\n");
    LogCapture log;
    EXPECT_EQ(load(fx), c.result) << c.value;
    // Source 1 in this line stands for the section; the product tests expect the same text with 2.
    if (c.result != 0) { EXPECT_TRUE(log.has("invalid config, storage_config_source 1 unvalid")) << c.value; }
  }
  // With CP flash its window is taken too.
  CfgFixture fx = storage("opt_storage_list = cp_flash\next_stor_info = NAME:EF,BASE_LNA:0x8880000,BASE_SIZE:0x10\n");
  // CP flash takes 0x8800000 up to 0x8900000 with its default size, so 0x8880000 falls inside it.
  EXPECT_EQ(load(fx), 63);
  // The same item without cp_flash in the list: the CP size is then 0, so no CP window exists to
  // collide with.
  CfgFixture off = storage("ext_stor_info = NAME:EF,BASE_LNA:0x8880000,BASE_SIZE:0x10\n");
  EXPECT_EQ(load(off), 0);
}

namespace {

// A product with the given storages and specific images.
std::shared_ptr<halvery::ProductClass> product(const std::string& name,
                                               const std::vector<std::tuple<std::string, int64_t, int64_t>>& stors,
                                               const std::string& ap_spec = "", const std::string& cp_spec = "",
                                               const std::string& fmt = "") {
  auto p = std::make_shared<halvery::ProductClass>();
  p->name = name;
  // Each tuple is name, base address and size. The names AP and CP feed the flash fields of the
  // layout, and the EF names become external storages.
  for (const auto& [n, lna, size] : stors) {
    auto s = std::make_shared<args::StorResClass>();
    s->name = n;
    s->base_lna = lna;
    s->base_size = size;
    p->storage_dict.add(n, s);
  }
  // Image lists are passed as one space-separated string, in the form the section uses, and an
  // empty string leaves the list unset.
  p->specific_info.ap_flash_spec_images = ap_spec;
  p->specific_info.cp_flash_spec_images = cp_spec;
  p->specific_info.format_path_val = fmt;
  return p;
}

// Sub-selection on with the product storage source; frames on args.
void select(CfgFixture& fx, const std::string& name, int64_t finded, std::shared_ptr<halvery::ProductClass> local,
            std::shared_ptr<halvery::ProductClass> xpk = nullptr) {
  auto& sel = fx.rec.package_info.selinfo;
  // Starts from a fresh record so that a second call on the same fixture carries nothing over from
  // the first.
  sel = SubSelInfo();
  sel.select_product_support = 1;
  sel.select_ovwr_storcfg = 1;
  // Given separately from the products, so a test can claim a product was found when neither frame
  // holds it.
  sel.select_product_finded = finded;
  sel.selected_product = name;
  auto tool = std::make_shared<halvery::HalveryClass>();
  auto package = std::make_shared<halvery::HalveryClass>();
  // Registered under the product's own name, not the selected one, which lets a test select Q
  // while only P exists.
  if (local) tool->product_dict.add(local->name, local);
  if (xpk) package->product_dict.add(xpk->name, xpk);
  // Both frames are replaced on every call, and one without a product becomes an empty frame
  // rather than null. A later call without xpk therefore drops the earlier package product.
  fx.args.tHalvery = tool;
  fx.args.tXPKPRFrm = package;
}

}  // namespace

TEST(StorageFromProduct, FieldsFromTheProduct) {
  struct Case {
    std::shared_ptr<halvery::ProductClass> prod;
    int64_t result;
    std::string opt;
    Names ap_spec, cp_spec;
    int64_t ap_size, cp_size, cp_base;
    Names ext;
  };
  // A CP storage in the product switches CP flash on and sets opt to cp_flash; without an AP
  // storage the AP size keeps its default. cp_system is filled in for CP when no images are named,
  // but not when the AP list already holds it. AP must sit at 0x800000, and the row with 0x900000
  // fails with its size already stored. In the last row AP spans 0x800000 up to 0xC00000, so EF at
  // 0xA00000 overlaps it.
  const std::vector<Case> cases = {
      {product("P", {{"AP", 0x800000, 0x200000}, {"CP", 0x9000000, 0x80000}, {"EFID01", 0x10000000, 0x1000},
                     {"EF", 0x20000000, 0x1000}}),
       0, "cp_flash", {}, {"cp_system"}, 0x200000, 0x80000, 0x9000000, {"EF", "EFID01"}},
      {product("P", {{"CP", 0x8800000, 0x100000}}, "cp_system"), 0, "cp_flash", {"cp_system"}, {}, 0x400000,
       0x100000, 0x8800000, {}},
      {product("P", {{"CP", 0x8800000, 0x100000}}, "a  b", "x"), 0, "cp_flash", {"a", "", "b"}, {"x"}, 0x400000,
       0x100000, 0x8800000, {}},
      {product("P", {}), 0, "", {}, {}, 0x400000, 0, 0x8800000, {}},
      {product("P", {{"AP", 0x900000, 0x1000}}), tessary::ParameterError, "", {}, {}, 0x1000, 0, 0x8800000, {}},
      // Product windows are checked like the section's.
      {product("P", {{"AP", 0x800000, 0x400000}, {"EF", 0xA00000, 0x10}}), tessary::UnknownExtStorError, "", {}, {},
       0x400000, 0, 0x8800000, {"EF"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The section holds a value that no row expects, so opt would show it if the section were read
    // instead of the product.
    CfgFixture fx = storage("opt_storage_list = nothing read\n");
    select(fx, "P", 1, c.prod);
    LogCapture log;
    EXPECT_EQ(LoadStorCfg(fx.args, fx.ctx()), c.result) << i;
    const StorageCfg& s = fx.rec.storage_cfg;
    EXPECT_EQ(s.opt_storage_list, c.opt) << i;
    EXPECT_EQ(s.ap_flash_spec_images, c.ap_spec) << i;
    EXPECT_EQ(s.cp_flash_spec_images, c.cp_spec) << i;
    EXPECT_EQ(s.ap_flash_size, c.ap_size) << i;
    EXPECT_EQ(s.cp_flash_size, c.cp_size) << i;
    EXPECT_EQ(s.cp_flash_base_addr, c.cp_base) << i;
    Names ext;
    // The first product adds EFID01 before EF, yet EF is expected first, so the order is that of
    // the dictionary and not of insertion.
    for (const auto& [name, stor] : s.ext_stor_dict) ext.push_back(name);
    EXPECT_EQ(ext, c.ext) << i;
    // A refused product layout must not be reported as the product's: the source stays at the
    // default although some fields were already filled.
    EXPECT_EQ(s.stor_cfg_src, c.result == 0 ? args::StorFrPrCfgSrc : args::StorFrDefCfgVal) << i;
    if (c.result != 0) { EXPECT_TRUE(log.has("invalid config, storage_config_source 2 unvalid")) << i; }
  }
  {
    // The external storages are the product's own records.
    auto prod = product("P", {{"EF", 0x20000000, 0x1000}});
    CfgFixture fx = storage("");
    select(fx, "P", 1, prod);
    ASSERT_EQ(LoadStorCfg(fx.args, fx.ctx()), 0);
    // Compares pointers, not contents, so a change made through the layout also changes the
    // product's record.
    EXPECT_EQ(fx.rec.storage_cfg.ext_stor_dict.at("EF"), prod->storage_dict.find("EF"));
  }
  // The lambda gives this check its own fixture and log. 9437184 is 0x900000 in decimal, the form
  // in which the message prints the wrong base.
  EXPECT_TRUE([] {
    CfgFixture fx = storage("");
    select(fx, "P", 1, product("P", {{"AP", 0x900000, 0x1000}}));
    LogCapture log;
    LoadStorCfg(fx.args, fx.ctx());
    return log.has("LoadStorFrPrCfg , ap_flash_base_addr 9437184 not equal to 0x800000 ");
  }());
}

TEST(StorageFromProduct, SourceAndLookUp) {
  // The two products share the name P but differ in AP size, 0x100000 here and 0x300000 in the
  // package, so the loaded size tells which one was used.
  auto local = product("P", {{"AP", 0x800000, 0x100000}}, "", "", "fmt.bin");
  auto xpk = product("P", {{"AP", 0x800000, 0x300000}});
  {
    // The package frame's product wins; a relative format path lies beside the configuration.
    CfgFixture fx = storage("");
    select(fx, "P", 1, local, xpk);
    ASSERT_EQ(LoadStorCfg(fx.args, fx.ctx()), 0);
    EXPECT_EQ(fx.rec.storage_cfg.ap_flash_size, 0x300000);
    // Selecting again without a package product empties that frame, so the look-up falls through
    // to the local product, the only one with a format path.
    select(fx, "P", 1, local);
    ASSERT_EQ(LoadStorCfg(fx.args, fx.ctx()), 0);
    EXPECT_EQ(fx.rec.storage_cfg.format_path, fx.dir + "/fmt.bin");
  }
  {
    // select_ovwr_storcfg 0: the section is read.
    CfgFixture fx = storage("ap_flash_size = 0x1000\n");
    select(fx, "P", 1, local);
    // Has to follow select(), which sets this flag to 1.
    fx.rec.package_info.selinfo.select_ovwr_storcfg = 0;
    ASSERT_EQ(LoadStorCfg(fx.args, fx.ctx()), 0);
    EXPECT_EQ(fx.rec.storage_cfg.stor_cfg_src, args::StorFrIniCfgSrc);
    EXPECT_EQ(fx.rec.storage_cfg.ap_flash_size, 0x1000);
  }
  struct Case {
    int64_t step;
    int64_t result;
    std::string line;
  };
  // With the product not yet found, an ordinary step falls back to default values and succeeds,
  // while the two generation steps return an error.
  const std::vector<Case> cases = {
      {0, 0, "invalid config, LoadStorFrPrCfg selected_product not exist, load default value "},
      {LdCallParaClass::p2iload_prsel_gen_step, tessary::PkgProdSelectNotFindError,
       "LoadStorFrPrCfg PrSelGenLdStep, product not finded yet"},
      {LdCallParaClass::p2iload_pkgregen_step, tessary::PkgProdSelectNotFindError,
       "LoadStorFrPrCfg PkgRgLdStep, product not finded yet"},
  };
  for (const auto& c : cases) {
    CfgFixture fx = storage("");
    fx.args.tLdCallPara->p2iload_cur_step = c.step;
    select(fx, "Q", 0, local);
    LogCapture log;
    EXPECT_EQ(LoadStorCfg(fx.args, fx.ctx()), c.result);
    EXPECT_TRUE(log.has(c.line)) << log.text();
    if (c.result == 0) {
      // The fallback lists cp_system for AP, whereas an empty section leaves that list empty, so
      // this shows that the section was not read in its place.
      EXPECT_EQ(fx.rec.storage_cfg.ap_flash_spec_images, Names{"cp_system"});
      EXPECT_EQ(fx.rec.storage_cfg.stor_cfg_src, args::StorFrDefCfgVal);
    }
  }
  // Found by the sub-selection but in neither frame now.
  CfgFixture fx = storage("");
  // Marked as found, so the not-found branch above is passed and the look-up by name fails
  // instead, with a different error code.
  select(fx, "Q", 1, local);
  LogCapture log;
  EXPECT_EQ(LoadStorCfg(fx.args, fx.ctx()), tessary::ParameterError);
  EXPECT_TRUE(log.has("LoadStorFrPrCfg , tProductSel Q not  exist, "));
  // With no package frame at all the local one is still searched, and the missing Q gives the same
  // error as with an empty frame.
  fx.args.tXPKPRFrm.reset();
  EXPECT_EQ(LoadStorFrPrCfg(fx.args, fx.ctx()), tessary::ParameterError);
}
