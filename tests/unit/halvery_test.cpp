// Product frames: records, the product-manager file loader, the process-wide
// frames and the product selection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "common/tessary.h"
#include "args/args.h"
#include "helpers/host_python.h"
#include "platform/ventry.h"
#include "product/halvery.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/pypath.h"

using halvery::HalveryClass;
using halvery::ProductClass;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Debug lines are part of what the tests read.
const bool kDebugLevel = [] {
  // This runs while the file's globals are initialised, so the level is set before the first test
  // captures stderr.
  ventry::LogMgr::setLevel(ventry::Level::Debug);
  return true;
}();

void put(const std::string& path, const std::string& text) { support::write_file(path, support::to_bytes(text)); }

// A folder with the two base INI files beside the product-manager file.
struct Fixture {
  std::string dir = testing_host::make_temp_dir();
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string file = dir + "/PRMgrCfg.json";
  Fixture() {
    put(dir + "/uart.ini", "[a]\n");
    put(dir + "/usb.ini", "[a]\n");
  }
  // A product object with absolute base files and optional extra members.
  std::string product(const std::string& name, const std::string& extra = "") const {
    // The extra text is spliced in front of the next member, so when it is not empty it must end
    // with a comma.
    return "{\"prod_name\":\"" + name + "\",\"specific_info\":{}," + extra + "\"base_uart_config_file\":\"" + dir +
           "/uart.ini\",\"base_usb_config_file\":\"" + dir + "/usb.ini\"}";
  }
  int64_t load(HalveryClass& frame, const std::string& text, bool from_package = false) const {
    // Each load overwrites the same file, so what a frame sees depends on the last text written.
    // The from_package switch chooses the rules for resolving paths, not the file that is read.
    put(file, text);
    args::Args args;
    args.prmgrcfg_path_para = file;
    return frame.LoadPrMgrCfg(args, from_package);
  }
};

// The host's verdict on a text: 1 when its JSON reader accepts it.
std::vector<bool> host_accepts(const std::vector<std::string>& texts) {
  // The texts travel as hex, so quotes and invalid bytes such as 0xFF reach Python unchanged, and
  // decoding them as UTF-8 is part of the verdict. One line is printed per text, which keeps the
  // answers in step with the input.
  std::string script = "import json\n";
  for (const auto& t : texts)
    script += "try:\n json.loads(bytes.fromhex('" + support::to_hex(support::to_bytes(t)) +
              "').decode('utf-8'))\n print(1)\nexcept Exception:\n print(0)\n";
  std::vector<bool> out;
  for (const auto& line : testing_host::run_python_lines(script)) out.push_back(line == "1");
  return out;
}

}  // namespace

TEST(Halvery, FileLevelResultsAndHostValidity) {
  Fixture fx;
  const std::string good = "{\"product_sets\":[" + fx.product("P1") + "]}";
  struct Case {
    std::string text;
    int64_t result;
  };
  // An empty string or an empty object passes as an empty product list, while a non-empty object
  // or a number is a bad file. A missing product_sets, also when spelled with another case, is a
  // parameter error instead. A product with a name but no specific_info gives the parameter error;
  // a name that is not a string makes the file bad.
  const std::vector<Case> cases = {
      {good, 0},
      {"{\"product_sets\":[]}", 0},
      {"{\"product_sets\":\"\"}", 0},
      {"{\"product_sets\":{}}", 0},
      {"{\"product_sets\":{\"a\":1}}", tessary::FileCheckErr},
      {"{\"product_sets\":5}", tessary::FileCheckErr},
      {"{\"product_sets\":[5]}", tessary::FileCheckErr},
      {"\xef\xbb\xbf" + good, tessary::FileCheckErr},
      {good + " trailing", tessary::FileCheckErr},
      {"{\"product_sets\":[\"\xff\"]}", tessary::FileCheckErr},
      {"{\"product_sets\":[01]}", tessary::FileCheckErr},
      {"{}", tessary::ParameterError},
      {"[]", tessary::ParameterError},
      {"{\"Product_sets\":[]}", tessary::ParameterError},
      {"{\"product_sets\":[" + fx.product("P1") + "," + fx.product("P1") + "]}", tessary::ParameterError},
      // A repeated member: the last one counts.
      {"{\"product_sets\":5,\"product_sets\":[]}", 0},
      {"{\"product_sets\":[{\"prod_name\":\"X\"}]}", tessary::ParameterError},
      {"{\"product_sets\":[{\"prod_name\":7,\"specific_info\":{}}]}", tessary::FileCheckErr},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.text);
  auto valid = host_accepts(texts);
  // The loop below indexes the host's answers by case number, so a missing line must stop the test
  // here.
  ASSERT_EQ(valid.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // A frame keeps the products it has loaded and refuses a repeated name, so each case needs a
    // new one.
    HalveryClass frame;
    EXPECT_EQ(fx.load(frame, cases[i].text), cases[i].result) << "case #" << i;
    // A text the host cannot read is refused as a bad file, and only such a text.
    if (!valid[i]) { EXPECT_EQ(cases[i].result, tessary::FileCheckErr) << "case #" << i; }
  }
  HalveryClass frame;
  args::Args args;
  // A folder is not accepted as the file and gives the same code as a path that does not exist.
  args.prmgrcfg_path_para = fx.dir;
  EXPECT_EQ(frame.LoadPrMgrCfg(args), tessary::FileNotExistErr);
  args.prmgrcfg_path_para = fx.dir + "/none.json";
  EXPECT_EQ(frame.LoadPrMgrCfg(args), tessary::FileNotExistErr);
}

TEST(Halvery, FurtherSecuritySwitches) {
  Fixture fx;
  struct Case {
    std::string value;
    int64_t result, stored;
  };
  // The value is turned into an integer and stored as 1 only if it equals 1: 1.5 is cut to 1,
  // while 2 and -1 store 0. Strings may carry spaces and a sign but must be whole numbers, so
  // "1.0" is refused, as are null and lists.
  const std::vector<Case> cases = {
      {"1", 0, 1},      {"true", 0, 1},     {"1.5", 0, 1},     {"\" 1 \"", 0, 1},  {"\"+1\"", 0, 1},
      {"0", 0, 0},      {"2", 0, 0},        {"-1", 0, 0},      {"false", 0, 0},    {"\"0\"", 0, 0},
      {"\"one\"", tessary::ParameterError, 0}, {"null", tessary::ParameterError, 0},
      {"[1]", tessary::ParameterError, 0},     {"\"1.0\"", tessary::ParameterError, 0},
      // Beyond 64 bits: a number that is not 1.
      {"1e300", 0, 0}, {"18446744073709551617", 0, 0}, {"\"18446744073709551617\"", 0, 0},
      {"\"-99999999999999999999999\"", 0, 0}, {"\"99999999999999999999x\"", tessary::ParameterError, 0},
  };
  for (const auto& c : cases) {
    HalveryClass frame;
    // Both switches get the same value, so one table covers both members.
    int64_t r = fx.load(frame, "{\"further_sec_cfg\":{\"pre_sec_verify_en\":" + c.value +
                                   ",\"breq_ag_secdld_verirfy_en\":" + c.value + "},\"product_sets\":[]}");
    EXPECT_EQ(r, c.result) << c.value;
    // After a refused load the stored value is not compared; the 0 in those rows is a filler.
    if (r == 0) {
      EXPECT_EQ(frame.GetFurtherSecCfg().GetPreSecVerifyEn(), c.stored) << c.value;
      EXPECT_EQ(frame.GetFurtherSecCfg().GetBREQIAsdvEn(), c.stored) << c.value;
    }
  }
  HalveryClass frame;
  EXPECT_EQ(fx.load(frame, "{\"further_sec_cfg\":[],\"product_sets\":[]}"), tessary::ParameterError);
  // The same frame loads after the refused attempt, and the switch left out of the object reads as
  // 0.
  EXPECT_EQ(fx.load(frame, "{\"further_sec_cfg\":{\"pre_sec_verify_en\":1},\"product_sets\":[]}"), 0);
  EXPECT_EQ(frame.GetFurtherSecCfg().GetPreSecVerifyEn(), 1);
  EXPECT_EQ(frame.GetFurtherSecCfg().GetBREQIAsdvEn(), 0);
}

TEST(Halvery, StorageItems) {
  Fixture fx;
  struct Case {
    std::string storages;
    int64_t result;
  };
  // The name is quoted here, but the address and size are inserted as raw JSON. Callers bring
  // their own quotes, which lets a row pass a bare number.
  auto st = [](const std::string& name, const std::string& lna, const std::string& size = "\"0x1000\"") {
    return "{\"NAME\":\"" + name + "\",\"BASE_LNA\":" + lna + ",\"BASE_SIZE\":" + size + "}";
  };
  // Addresses must be strings and are read as hex with or without 0x, so "800000" means 0x800000,
  // while the number 8388608, the same value, is refused. Names starting with upper-case EF may
  // have at most 15 characters; the 16-character names starting with ef or XX pass. A name that is
  // not a string makes the file bad rather than giving a parameter error.
  const std::vector<Case> cases = {
      {st("AP", "\"0x800000\""), 0},
      {st("AP", "\"0X800000\""), 0},
      {st("AP", "\"800000\""), 0},
      {st("AP", "\"  800000 \""), 0},
      {st("AP", "8388608"), tessary::ParameterError},
      {st("AP", "\"80000g\""), tessary::ParameterError},
      {st("AP", "\"0x10\"", "16"), tessary::ParameterError},
      {st("EF123456789ABCD", "\"0\""), 0},
      {st("EF123456789ABCDE", "\"0\""), tessary::ParameterError},
      {st("ef123456789ABCDE", "\"0\""), 0},
      {st("XX123456789ABCDE", "\"0\""), 0},
      {st("AP", "\"0\"") + "," + st("AP", "\"0\""), tessary::ParameterError},
      {"{\"BASE_LNA\":\"0\",\"BASE_SIZE\":\"0\"}", tessary::ParameterError},
      {"{\"NAME\":\"A\",\"BASE_SIZE\":\"0\"}", tessary::ParameterError},
      {"{\"NAME\":\"A\",\"BASE_LNA\":\"0\"}", tessary::ParameterError},
      {"{\"NAME\":1,\"BASE_LNA\":\"0\",\"BASE_SIZE\":\"0\"}", tessary::FileCheckErr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    HalveryClass frame;
    EXPECT_EQ(fx.load(frame, "{\"product_sets\":[" + fx.product("P", "\"storage_info\":[" + cases[i].storages + "],") +
                                 "]}"),
              cases[i].result)
        << "case #" << i;
    if (i == 0) {
      // The lookup constant finds the item stored as AP, and its hex strings have become integers.
      auto ap = frame.GetSelProd("P")->GetOptStor(args::StorTpStrAp);
      ASSERT_TRUE(ap);
      EXPECT_EQ(ap->base_lna, 0x800000);
      EXPECT_EQ(ap->base_size, 0x1000);
    }
  }
  // The same storage name in two products is fine.
  HalveryClass frame;
  // Repeated storage names are checked within one product, not across the file.
  std::string s = "\"storage_info\":[" + st("EF01", "\"0\"") + "],";
  EXPECT_EQ(fx.load(frame, "{\"product_sets\":[" + fx.product("A", s) + "," + fx.product("B", s) + "]}"), 0);
}

TEST(Halvery, ProductItemsAndPaths) {
  Fixture fx;
  ::mkdir((fx.dir + "/sub").c_str(), 0755);
  put(fx.dir + "/sub/u.ini", "");
  std::string tool = halvery::GetPyExeScriptDir();
  // This relative path reaches usb.ini only from the tool directory, so loading it proves which
  // folder was used.
  std::string rel_to_tool = support::pypath::normpath(std::filesystem::relative(fx.dir + "/usb.ini", tool).string());

  HalveryClass frame;
  // file_basedir_keys names the members whose relative paths start at the product-manager file's
  // folder; the others start at the tool directory. Spaces are trimmed from the whole list, not
  // from each key: B's outer spaces vanish, while the space after C's semicolon stays part of the
  // key.
  std::string text = "{\"product_sets\":[" + fx.product("A") + ",{\"prod_name\":\"B\",\"file_basedir_keys\":" +
                     "\"  base_uart_config_file;format_path \",\"specific_info\":{\"format_path\":\"fmt.txt\"," +
                     "\"ap_flash_spec_images\":\"a b\"},\"base_uart_config_file\":\"sub/u.ini\"," +
                     "\"base_usb_config_file\":\"" + rel_to_tool + "\"}," +
                     "{\"prod_name\":\"C\",\"file_basedir_keys\":\"base_uart_config_file; format_path\"," +
                     "\"specific_info\":{\"format_path\":\"f\"},\"base_uart_config_file\":\"sub/u.ini\"," +
                     "\"base_usb_config_file\":\"" + fx.dir + "/usb.ini\"}]}";
  ASSERT_EQ(fx.load(frame, text), 0);
  auto b = frame.GetSelProd("B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->file_basedir_keys_list, (std::vector<std::string>{"base_uart_config_file", "format_path"}));
  EXPECT_EQ(b->GetBaseUartCfgPath(), fx.dir + "/sub/u.ini");
  EXPECT_EQ(b->GetBaseUsbCfgPath(), fx.dir + "/usb.ini");  // relative to the tool directory
  // fmt.txt is not created anywhere in this test, so the format file, unlike the two base INI
  // files, need not exist for the load to succeed.
  EXPECT_EQ(b->GetFmtPath(), fx.dir + "/fmt.txt");
  EXPECT_EQ(b->GetApSpecImg(), "a b");
  EXPECT_EQ(b->GetCpSpecImg(), "");
  EXPECT_EQ(b->GetPrMgrCfgFile(), fx.file);
  // " format_path" matches no member: the format file stays against the tool directory.
  EXPECT_EQ(frame.GetSelProd("C")->GetFmtPath(), support::pypath::normpath(tool + "/f"));
  // Product names are compared with case, so "a" does not find "A". The dictionary keeps the order
  // in which the file lists the products.
  EXPECT_FALSE(frame.GetSelProd("a"));
  EXPECT_EQ(frame.product_dict.entries()[0].first, "A");

  struct Case {
    std::string product;
    int64_t result;
    std::string log;
  };
  const std::string u = "\"base_uart_config_file\":\"" + fx.dir + "/uart.ini\"";
  const std::string v = "\"base_usb_config_file\":\"" + fx.dir + "/usb.ini\"";
  // The uart file is checked before the usb member is looked up: the fourth row lacks the usb
  // member too, yet its log names the uart path. An empty format_path or an empty storage_info
  // string is accepted, but an empty base path is not.
  const std::vector<Case> cases = {
      {"{\"prod_name\":\"P\"," + u + "," + v + "}", tessary::ParameterError, "LoadProdItem specific_info not exist"},
      {"{\"prod_name\":\"P\",\"specific_info\":{}," + v + "}", tessary::ParameterError,
       "LoadProdItem key base_uart_config_file not exist"},
      {"{\"prod_name\":\"P\",\"specific_info\":{}," + u + "}", tessary::ParameterError,
       "LoadProdItem key base_usb_config_file not exist"},
      {"{\"prod_name\":\"P\",\"specific_info\":{},\"base_uart_config_file\":\"/no/such.ini\"}",
       tessary::ParameterError, "LoadBaseIniCfg failed, base_cfg_file_path(/no/such.ini) not exist"},
      {"{\"prod_name\":\"P\",\"specific_info\":{},\"base_uart_config_file\":\"\"," + v + "}",
       tessary::ParameterError, "LoadBaseIniCfg failed, base_cfg_file_path() not exist"},
      {"{\"prod_name\":\"P\",\"specific_info\":{\"format_path\":\"\"}," + u + "," + v + "}", 0, ""},
      {"{\"prod_name\":\"P\",\"specific_info\":[]," + u + "," + v + "}", tessary::FileCheckErr,
       "LoadPrMgrCfg except, path "},
      {"{\"prod_name\":\"P\",\"specific_info\":{},\"storage_info\":\"\"," + u + "," + v + "}", 0, ""},
      {"{\"prod_name\":\"P\",\"specific_info\":{},\"storage_info\":7," + u + "," + v + "}", tessary::FileCheckErr,
       "A fatal error occurred"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    HalveryClass f;
    CaptureStderr();
    // A valid product goes in front of each case, so a failure in the second one shows whether
    // loading undoes what it has already added.
    int64_t r = fx.load(f, "{\"product_sets\":[" + fx.product("first") + "," + cases[i].product + "]}");
    std::string log = GetCapturedStderr();
    EXPECT_EQ(r, cases[i].result) << "case #" << i;
    // Rows that succeed have an empty log text, which is found in any output, so for them this
    // line checks nothing.
    EXPECT_NE(log.find(cases[i].log), std::string::npos) << "case #" << i << ": " << log;
    EXPECT_TRUE(f.GetSelProd("first")) << "case #" << i;  // earlier products stay
  }
  // Loading the same products again without a reset refuses the first as a duplicate.
  EXPECT_EQ(fx.load(frame, text), tessary::ParameterError);
}

TEST(Halvery, PackageFilePathsStayInsideThePackage) {
  Fixture fx;
  std::string outside = testing_host::make_temp_dir();
  put(outside + "/x.ini", "");
  // The link's name lies inside the folder but its target does not, so a check on the path text
  // alone would let it through.
  std::filesystem::create_symlink(outside + "/x.ini", fx.dir + "/link.ini");
  struct Case {
    std::string uart, fmt;
    int64_t local, package;
  };
  // Without file_basedir_keys a relative name starts at the tool folder for a local file and at
  // the package's own folder for a package file. A package may give an absolute path if it ends up
  // inside its folder. The format path is held to the same limit, although a local load accepts
  // "../f.txt".
  const std::vector<Case> cases = {
      {"uart.ini", "f.txt", tessary::ParameterError, 0},  // locally relative to the tool folder
      {fx.dir + "/uart.ini", "", 0, 0},
      {outside + "/x.ini", "", 0, tessary::ParameterError},
      {"../" + support::pypath::basename(outside) + "/x.ini", "", tessary::ParameterError, tessary::ParameterError},
      {"link.ini", "", tessary::ParameterError, tessary::ParameterError},
      {fx.dir + "/uart.ini", "../f.txt", 0, tessary::ParameterError},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string text = "{\"product_sets\":[{\"prod_name\":\"P\",\"specific_info\":{\"format_path\":\"" +
                       cases[i].fmt + "\"},\"base_uart_config_file\":\"" + cases[i].uart +
                       "\",\"base_usb_config_file\":\"" + fx.dir + "/usb.ini\"}]}";
    // Two frames are needed because both loads add product P, and a second load into one frame
    // would be refused as a duplicate.
    HalveryClass local, package;
    EXPECT_EQ(fx.load(local, text), cases[i].local) << "case #" << i;
    EXPECT_EQ(fx.load(package, text, true), cases[i].package) << "case #" << i;
    if (cases[i].package == 0 && i == 0) {
      EXPECT_EQ(package.GetSelProd("P")->GetBaseUartCfgPath(), fx.dir + "/uart.ini");
      EXPECT_EQ(package.GetSelProd("P")->GetFmtPath(), fx.dir + "/f.txt");
    }
  }
}

TEST(Halvery, RecordRulesAndFileFunctions) {
  ProductClass p;
  // AP and ap are separate records here, to show that the ap_flash lookup goes to the upper-case
  // one.
  for (const char* n : {"AP", "CP", "ap", "EF01"}) {
    auto s = std::make_shared<args::StorResClass>();
    s->name = n;
    p.storage_dict.add(n, s);
  }
  EXPECT_EQ(p.GetOptStor("ap_flash")->name, "AP");
  EXPECT_EQ(p.GetOptStor("cp_flash")->name, "CP");
  EXPECT_EQ(p.GetOptStor("AP")->name, "AP");
  EXPECT_EQ(p.GetOptStor("EF01")->name, "EF01");
  EXPECT_FALSE(p.GetOptStor("EF02"));
  // The extended set leaves out exactly AP and CP and keeps the order of the rest, so ap comes
  // first, then EF01.
  auto ext = p.GetExtStorDict();
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(ext.entries()[0].first, "ap");
  EXPECT_EQ(ext.find("EF01"), p.storage_dict.find("EF01"));  // the product's own record
  // A record stored under the name ap_flash itself is found as well when the product has no AP.
  ProductClass q;
  auto s = std::make_shared<args::StorResClass>();
  s->name = "ap_flash";
  q.storage_dict.add("ap_flash", s);
  EXPECT_EQ(q.GetOptStor("ap_flash"), s);

  EXPECT_EQ(halvery::GetDefaultAbsFile(""), "");
  // An absolute path comes back as it was written, dots included; a relative one is joined to the
  // tool directory and normalised.
  EXPECT_EQ(halvery::GetDefaultAbsFile("/a/./b/../c"), "/a/./b/../c");
  EXPECT_EQ(halvery::GetDefaultAbsFile("x/../y.ini"), halvery::GetPyExeScriptDir() + "/y.ini");
  // A file name without a folder gives an empty base, so the result stays relative and is only
  // normalised to a/b.
  EXPECT_EQ(halvery::GetPrMgrBsAbsFile("PRMgrCfg.json", "a/./b"), "a/b");
  EXPECT_EQ(halvery::GetPrMgrBsAbsFile("/p/q/PRMgrCfg.json", "../b"), "/p/b");
  EXPECT_EQ(halvery::GetPrMgrBsAbsFile("/p/q/PRMgrCfg.json", ""), "");

  std::string dir = testing_host::make_temp_dir();
  put(dir + "/empty", "");
  // An empty file still has a digest, that of zero bytes. An empty result therefore means that no
  // file could be read, as for a folder or a missing path.
  EXPECT_EQ(halvery::GetCmnFileCfgDigest(dir + "/empty"), support::sha256({}));
  EXPECT_TRUE(halvery::GetCmnFileCfgDigest(dir).empty());
  EXPECT_TRUE(halvery::GetCmnFileCfgDigest(dir + "/none").empty());

  HalveryClass h;
  std::string f = dir + "/empty";
  EXPECT_EQ(h.ChkPrMgrCfgFileChg(f), 1);  // nothing recorded
  h.SetPrMgrCfgFile(f);
  EXPECT_EQ(h.ChkPrMgrCfgFileChg(f), 1);  // no size recorded
  // The check reports no change only when both the path text and the size match what was recorded.
  // A size of 0 is a valid record, and -1 stands for a file that is not there.
  h.UpdPrMgrCfgFileSz();
  EXPECT_EQ(h.prmgrcfg_size, 0);
  EXPECT_EQ(h.ChkPrMgrCfgFileChg(f), 0);
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // From inside the folder, "empty" names the same file as the recorded absolute path, so a 1 can
  // come only from comparing the text. The old working directory is restored for the steps and
  // tests that follow.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  EXPECT_EQ(h.ChkPrMgrCfgFileChg("empty"), 1);  // relative text differs
  ASSERT_EQ(::chdir(cwd), 0);
  put(f, "x");
  EXPECT_EQ(h.ChkPrMgrCfgFileChg(f), 1);
  ::unlink(f.c_str());
  EXPECT_EQ(h.ChkPrMgrCfgFileChg(f), 1);
  h.UpdPrMgrCfgFileSz();
  EXPECT_EQ(h.prmgrcfg_size, -1);

  // reset puts a new security record in place instead of clearing the old one, so anyone still
  // holding the old pointer keeps its values. The module name survives the reset.
  auto old_sec = h.tFurtherSecCfg;
  old_sec->pre_sec_verify_en = 1;
  h.ModName = "Other";
  h.reset();
  EXPECT_EQ(h.ModName, "Other");
  EXPECT_NE(h.tFurtherSecCfg, old_sec);
  EXPECT_EQ(old_sec->pre_sec_verify_en, 1);
  EXPECT_EQ(h.GetFurtherSecCfg().GetPreSecVerifyEn(), 0);
  EXPECT_EQ(h.prmgrcfg_file, "");
}

// The process-wide frames: the test runs its steps in order on the two globals.
TEST(Halvery, ProcessWideFramesAndSelection) {
  Fixture fx;
  args::Args args;
  // The process-wide loader takes its path from prmgrcfg_path, not from the prmgrcfg_path_para
  // used by the direct loads. On failure it leaves args without a frame.
  args.prmgrcfg_path = fx.dir + "/missing.json";
  CaptureStderr();
  EXPECT_EQ(halvery::LoadPrMgrProc(args), tessary::FileNotExistErr);
  EXPECT_NE(GetCapturedStderr().find("LoadPrMgrProc ret,  4096 "), std::string::npos);
  EXPECT_FALSE(args.tHalvery);

  put(fx.file, "{\"product_sets\":[" + fx.product("Local") + "," + fx.product("Both") + "]}");
  args.prmgrcfg_path = fx.file;
  ASSERT_EQ(halvery::LoadPrMgrProc(args), 0);
  ASSERT_TRUE(args.tHalvery);
  EXPECT_EQ(args.tHalvery->GetLoadStat(), 1);
  EXPECT_EQ(args.tHalvery->GetPrMgrCfgDigest(), halvery::GetCmnFileCfgDigest(fx.file));
  // A copy is deep: changing it leaves the global as it was.
  args.tHalvery->GetSelProd("Local")->name = "changed";
  args.tHalvery->GetFurtherSecCfg().pre_sec_verify_en = 1;
  args::Args again;
  // The global frame is already loaded, so this call hands out another copy without reading the
  // new path, and prmgrcfg_path_para stays empty.
  again.prmgrcfg_path = "/elsewhere.json";
  ASSERT_EQ(halvery::LoadPrMgrProc(again), 0);
  EXPECT_EQ(again.prmgrcfg_path_para, "");
  EXPECT_EQ(again.tHalvery->GetSelProd("Local")->name, "Local");
  EXPECT_EQ(again.tHalvery->GetFurtherSecCfg().GetPreSecVerifyEn(), 0);

  // Package frame: an empty path on a frame never loaded.
  args::Args pa;
  CaptureStderr();
  // A package without a product-manager file is not an error: args gets an unloaded frame and the
  // result is 0. The digest counts as unchanged because both the recorded and the new one are
  // empty.
  ASSERT_EQ(halvery::LdXPKPrMgrProc(pa), 0);
  std::string log = GetCapturedStderr();
  EXPECT_NE(log.find("LdXPKPrMgrProc update start, loadstat 0, path chg 1, digest chg 0"), std::string::npos) << log;
  EXPECT_NE(log.find("LdXPKPrMgrProc  not exist"), std::string::npos) << log;
  ASSERT_TRUE(pa.tXPKPRFrm);
  EXPECT_EQ(pa.tXPKPRFrm->GetLoadStat(), 0);

  std::string pkg_dir = testing_host::make_temp_dir();
  std::string pkg = pkg_dir + "/PRMgrCfg.json";
  put(pkg_dir + "/uart.ini", "");
  put(pkg_dir + "/usb.ini", "");
  // The base files are given as bare names, which resolve to pkg_dir under the package rules.
  // Names of equal length keep the file size the same, which the reload step below relies on.
  auto pkg_text = [&](const std::string& name) {
    return "{\"product_sets\":[{\"prod_name\":\"" + name +
           "\",\"specific_info\":{},\"base_uart_config_file\":\"uart.ini\",\"base_usb_config_file\":\"usb.ini\"}]}";
  };
  put(pkg, pkg_text("Both"));
  pa.xpk_prmgrcfg_path = pkg;
  ASSERT_EQ(halvery::LdXPKPrMgrProc(pa), 0);
  EXPECT_EQ(pa.tXPKPRFrm->GetLoadStat(), 1);
  auto kept = *pa.tXPKPRFrm;
  CaptureStderr();
  // Path, size and digest all match the previous load, so the file is not parsed again and args
  // gets the frame already held.
  ASSERT_EQ(halvery::LdXPKPrMgrProc(pa), 0);
  EXPECT_NE(GetCapturedStderr().find("LdXPKPrMgrProc prev loaded"), std::string::npos);

  // Same size, other content: reloaded.
  put(pkg, pkg_text("Boti"));
  CaptureStderr();
  // Both and Boti have the same length, so the path and size check sees nothing, and only the
  // digest forces the reload.
  ASSERT_EQ(halvery::LdXPKPrMgrProc(pa), 0);
  log = GetCapturedStderr();
  EXPECT_NE(log.find("loadstat 1, path chg 0, digest chg 1"), std::string::npos) << log;
  EXPECT_TRUE(pa.tXPKPRFrm->GetSelProd("Boti"));
  EXPECT_TRUE(kept.GetSelProd("Both"));  // a copy handed out earlier is unchanged

  // Missing file: an empty frame on args, the global kept.
  ::rename(pkg.c_str(), (pkg + ".away").c_str());
  CaptureStderr();
  // A missing file counts as a path change, and its empty digest differs from the recorded one.
  // Still, the global frame is not reset, which the "prev loaded" line after the file returns
  // confirms.
  ASSERT_EQ(halvery::LdXPKPrMgrProc(pa), 0);
  EXPECT_NE(GetCapturedStderr().find("loadstat 1, path chg 1, digest chg 1"), std::string::npos);
  EXPECT_EQ(pa.tXPKPRFrm->GetLoadStat(), 0);
  ::rename((pkg + ".away").c_str(), pkg.c_str());
  CaptureStderr();
  ASSERT_EQ(halvery::LdXPKPrMgrProc(pa), 0);
  EXPECT_NE(GetCapturedStderr().find("LdXPKPrMgrProc prev loaded"), std::string::npos);

  // A failed reload: the code, args untouched, the global unloaded without digest.
  put(pkg, "{\"product_sets\":[{}]}");
  CaptureStderr();
  // The frame in args is replaced only on success, so it still shows the last good load while the
  // global frame is already unloaded. The next call therefore has to read the file again.
  EXPECT_EQ(halvery::LdXPKPrMgrProc(pa), tessary::ParameterError);
  EXPECT_NE(GetCapturedStderr().find("LdXPKPrMgrProc ret,  2 "), std::string::npos);
  EXPECT_EQ(pa.tXPKPRFrm->GetLoadStat(), 1);
  EXPECT_EQ(halvery::PackageFrame().GetLoadStat(), 0);
  EXPECT_TRUE(halvery::PackageFrame().GetPrMgrCfgDigest().empty());
  // A valid file is enough to recover from the failed reload, and it puts Both into the package
  // frame, which the selection cases below need in both frames.
  put(pkg, pkg_text("Both"));
  ASSERT_EQ(halvery::LdXPKPrMgrProc(pa), 0);

  // Selection: package first, then local; names compared exactly.
  struct Case {
    std::string name;
    int64_t found, loc_or_xpk;
    std::string from;
  };
  // Both exists in the two frames and must come from the package, reported as 1; Local is reported
  // as 0. For the names that are not found, the last column is not compared.
  const std::vector<Case> cases = {
      {"Both", 1, 1, pkg}, {"Local", 1, 0, fx.file}, {"both", 0, 7, "keep"}, {"None", 0, 7, "keep"}};
  for (const auto& c : cases) {
    halvery::SelPrFrMSFCallPara sel;
    sel.selected_product = c.name;
    // 7 is neither of the two valid sources, so finding it afterwards proves that a failed
    // selection leaves the field alone.
    sel.select_product_loc_or_xpk = 7;
    CaptureStderr();
    EXPECT_EQ(halvery::GetSelProdFrLX(sel, *pa.tXPKPRFrm, *again.tHalvery), c.found) << c.name;
    std::string lines = GetCapturedStderr();
    EXPECT_EQ(sel.select_product_finded, c.found);
    EXPECT_EQ(sel.select_product_loc_or_xpk, c.loc_or_xpk);
    if (c.found) {
      ASSERT_TRUE(sel.tProductSel);
      EXPECT_EQ(sel.tProductSel->GetPrMgrCfgFile(), c.from);
      // The selection hands out the frame's own record rather than a copy, so changing the
      // selected product changes that frame.
      EXPECT_EQ(sel.tProductSel, (c.loc_or_xpk ? pa.tXPKPRFrm : again.tHalvery)->GetSelProd(c.name));
    } else {
      EXPECT_FALSE(sel.tProductSel);
    }
    // A product found in the package frame leaves no line naming the selection function in the
    // log.
    if (c.name == "Both") { EXPECT_EQ(lines.find("GetSelProdFrLX"), std::string::npos); }
  }
}
