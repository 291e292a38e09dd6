// Package model records, carried key-value data, digest texts and the
// external-storage checks of the package controller.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/tessary.h"
#include "helpers/log_capture.h"
#include "package/vantrel.h"

using namespace vantrel;
using testing_host::LogCapture;

// Each byte becomes four characters, a backslash, x and two lower-case hex digits, inside a
// three-character b'' wrapper. The size check follows from that: 32 * 4 + 3 = 131.
TEST(VantrelTrans, EscapesEveryByteInLowerCase) {
  EXPECT_EQ(trans({}), "b''");
  EXPECT_EQ(trans({0x01, 0xAB}), "b'\\x01\\xab'");
  EXPECT_EQ(trans(Bytes(32, 0x0A)).size(), 131u);
}

// One input text with the outcome it must leave behind: the return code, the kvdata_valid flag,
// the resident set and log lines. The lines are checked for presence only, so an empty list
// asserts nothing about the log.
struct KvCase {
  std::string text;
  int64_t result;
  int64_t valid;
  std::set<std::string> set;
  std::vector<std::string> log;  // lines that must appear
};

// Items are split at semicolons, then key and value at a single equals sign. Blank items are
// skipped and unknown keys are logged and ignored, but a missing or second equals sign, an empty
// key or an empty value fails the load. A repeated resident_img_set adds to the set. The bracketed
// index in the log is the position in the comma list with blanks counted, so X in ",,X," is [2].
TEST(VantrelKvData, ParsesItemsAndResidentTypes) {
  const KvCase cases[] = {
      {"", 0, 1, {}, {}},
      {" ; ;; ", 0, 1, {}, {}},
      {"resident_img_set= FOO , BAR ,AP", 0, 1, {"FOO", "BAR"}, {"LoadResImgSet  [2] AP, known img type  ignored"}},
      {"resident_img_set=FOO;resident_img_set=BAR", 0, 1, {"FOO", "BAR"}, {}},
      {"resident_img_set=,,X,", 0, 1, {"X"}, {"LoadResImgSet add [2] X "}},
      {"a=1; ;b=2", 0, 1, {}, {"LoadKVData a=1 ignored", "LoadKVData b=2 ignored"}},
      {"resident_img_set", tessary::ParameterError, 0, {}, {"string 'resident_img_set' not match "}},
      {"a=b=c", tessary::ParameterError, 0, {}, {"string 'a=b=c' not match "}},
      {"  =v", tessary::ParameterError, 0, {}, {"string '' key empty "}},
      {"k=  ", tessary::ParameterError, 0, {}, {"string '' val empty "}},
      {"resident_img_set=FOO;bad", tessary::ParameterError, 0, {"FOO"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CPCArgKVData kv;
    // The stale entry proves that a load replaces the earlier set, even for empty or malformed
    // text. Items read before a failure do stay: "resident_img_set=FOO;bad" returns ParameterError
    // and still leaves FOO.
    kv.resident_img_set = {"OLD"};
    LogCapture log;
    EXPECT_EQ(kv.LoadKVData(c.text), c.result);
    EXPECT_EQ(kv.kvdata_valid, c.valid);
    EXPECT_EQ(kv.resident_img_set, c.set);
    for (const auto& line : c.log) EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
  }
}

// A JSON value of the wrong type returns FileNotExistErr, unlike malformed text, which returns
// ParameterError. The log names the value itself.
TEST(VantrelKvData, TextThatIsNoStringIsAParseFault) {
  CPCArgKVData kv;
  support::Json number = support::Json::integer(5);
  LogCapture log;
  EXPECT_EQ(kv.LoadKVData(number.view()), tessary::FileNotExistErr);
  EXPECT_TRUE(log.has("LoadKVData(5) except"));
  // The set is filled directly here, so the two lookups test only the match, which is
  // case-sensitive.
  kv.resident_img_set = {"FOO"};
  EXPECT_EQ(kv.GetMatchResImgTp("FOO"), 1);
  EXPECT_EQ(kv.GetMatchResImgTp("foo"), 0);
}

TEST(VantrelHashText, SixtyFourHexDigitsBecomeThirtyTwoBytes) {
  CVantrel v;
  std::string lower, upper;
  for (int i = 0; i < 32; ++i) lower += "ab", upper += "AB";
  EXPECT_EQ(v.HashStrToByte(lower), Bytes(32, 0xAB));
  EXPECT_EQ(v.HashStrToByte(upper), Bytes(32, 0xAB));
  // One digit short, one digit over and no digits: each wrong length is logged and then thrown as
  // ValueError.
  for (size_t len : {63u, 65u, 0u}) {
    LogCapture log;
    EXPECT_THROW(v.HashStrToByte(std::string(len, 'a')), support::ValueError);
    EXPECT_TRUE(log.has("Input hash str len " + std::to_string(len) + " not match 64"));
  }
  // The length is right here, 62 + 2 = 64, so it is the non-hex digits that raise the error.
  EXPECT_THROW(v.HashStrToByte(std::string(62, 'a') + "zz"), support::ValueError);
}

// EFID must be followed by exactly two digits, and whatever follows them is cut off, so EFID01_APP
// gives EFID01. EFAPP0 reduces to plain EF. A rejected name gives an empty result.
TEST(VantrelBindType, ReducesToExternalStorageNames) {
  struct Case {
    std::string in, out, message;
  };
  const Case cases[] = {
      {"EF", "EF", ""},
      {"EFID01", "EFID01", ""},
      {"EFID01_APP", "EFID01", ""},
      {"EFID001", "", "EFID01 is legal, but EFID001 unlegal"},
      {"EFID1", "", ""},
      {"EFIDA1", "", ""},
      {"EFAPP0", "EF", ""},
      {"EF0", "", "EFAPP0 legal is unlegal, but EF0 unlegal"},
      {"E", "", "prim_bindtype too short"},
      {"", "", "prim_bindtype too short"},
      {"XF", "", "prim_bindtype not startwith EF"},
  };
  CVantrel v;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    LogCapture log;
    EXPECT_EQ(v.ConvPrimBindToEFIdOnly(c.in), c.out);
    // An empty message means no failure line may be logged, even when the result is empty, as for
    // EFID1 and EFIDA1.
    if (c.message.empty()) EXPECT_FALSE(log.has("ConvPrimBindToEFIdOnly fail"));
    else EXPECT_TRUE(log.has(c.message));
  }
}

namespace {

// Builds arguments that know a single external storage, registered under the key EF. The
// tTransPara object has to exist before its ext_stor_dict can be filled.
Args args_with_storage(int64_t base, int64_t size) {
  Args a;
  a.tTransPara = std::make_shared<args::TransParaClass>();
  args::StorResClass s;
  s.name = "EF";
  s.base_lna = base;
  s.base_size = size;
  a.tTransPara->GetAssoPara().ext_stor_dict["EF"] = std::make_shared<const args::StorResClass>(s);
  return a;
}

}  // namespace

// The storage covers 0x1000000 up to but not including 0x1100000. Area checks answer 1 or 0, while
// conversions answer -1 on failure, because 0 is a valid offset.
TEST(VantrelExtStorage, AreaChecksAndConversions) {
  const int64_t B = 0x1000000, S = 0x100000;
  Args a = args_with_storage(B, S);
  CVantrel v;
  EXPECT_EQ(v.ChkStorTypeForExtStor(a, "EF"), 1);
  EXPECT_EQ(v.ChkExtStorImgAreaLegal(a, "EF", B, S), 1);
  // With kNoSizeLimit only the start address has to lie inside, so the last byte of the storage is
  // accepted.
  EXPECT_EQ(v.ChkExtStorImgAreaLegal(a, "EF", B + S - 1, kNoSizeLimit), 1);
  {
    LogCapture log;
    EXPECT_EQ(v.ChkExtStorImgAreaLegal(a, "EF", B, S + 1), 0);
    // The logged file_end is the last byte used, 0x1000000 + 0x100001 - 1 = 0x1100000, whereas the
    // second number in the brackets is the first address past the storage.
    EXPECT_TRUE(log.has("ChkExtStorImgAreaLegal 0, stor EF (1000000, 1100000), file_end 1100000 out of range"));
  }
  {
    LogCapture log;
    EXPECT_EQ(v.ChkExtStorImgAreaLegal(a, "EF", B + S, kNoSizeLimit), 0);
    EXPECT_TRUE(log.has("ChkExtStorImgAreaLegal 0,  stor EF (1000000, 1100000), lna_addr 1100000 out of range"));
  }
  {
    // The end is worked out as the host would: no wrap past 2**63.
    LogCapture log;
    // The last byte is 0x1000000 + 0x7fffffffffffffff - 1 = 0x8000000000fffffe, which a signed
    // 64-bit sum could not hold.
    EXPECT_EQ(v.ChkExtStorImgAreaLegal(a, "EF", B, INT64_MAX), 0);
    EXPECT_TRUE(
        log.has("ChkExtStorImgAreaLegal 0, stor EF (1000000, 1100000), file_end 8000000000fffffe out of range"));
  }
  EXPECT_EQ(v.ChkExtStorImgAreaLegal(a, "EF", B, 0), 0);
  EXPECT_EQ(v.GetExtStorImgOffstFrLNA(a, "EF", B), 0);
  // The conversion accepts the address just past the end, which the area check above rejects as a
  // start.
  EXPECT_EQ(v.GetExtStorImgOffstFrLNA(a, "EF", B + S), S);
  EXPECT_EQ(v.GetExtStorImgOffstFrLNA(a, "EF", B - 1), -1);
  EXPECT_EQ(v.GetExtStorImgOffstFrLNA(a, "EF", B + S + 1), -1);
  // Going from offset to address applies no upper bound: 3 * S lands at 0x1300000, beyond the
  // storage end.
  EXPECT_EQ(v.GetExtStorImgLNAFrOffst(a, "EF", 3 * S), B + 3 * S);
  {
    // A storage ending past 2**63 is named with its true end.
    LogCapture log;
    // The base is 0x7ffffffffffffff0, so adding 0x100000 gives the end 0x80000000000ffff0 expected
    // in the log.
    Args high = args_with_storage(INT64_MAX - 0xf, S);
    EXPECT_EQ(v.GetExtStorImgOffstFrLNA(high, "EF", 0), -1);
    EXPECT_TRUE(log.has("GetExtStorImgOffstFrLNA  stor EF (7ffffffffffffff0, 80000000000ffff0), lna_addr 0 out of range"));
  }
  // EFID01 is a well-formed name but has no entry in this dictionary, so the checks give 0 and the
  // conversions -1.
  for (const char* name : {"", "EFID01"}) {
    LogCapture log;
    EXPECT_EQ(v.ChkStorTypeForExtStor(a, name), 0);
    EXPECT_EQ(v.ChkExtStorImgAreaLegal(a, name, B, 1), 0);
    EXPECT_EQ(v.GetExtStorImgOffstFrLNA(a, name, B), -1);
    EXPECT_EQ(v.GetExtStorImgLNAFrOffst(a, name, 0), -1);
    EXPECT_TRUE(log.has("GetExtStorImgLNAFrOffst 0"));
  }
}

TEST(VantrelPkgInfo, ResetKeepsTheTablesAndRenewsTheResidentList) {
  auto info = CPkgInfo::Create();
  EXPECT_EQ(info->pkgflx_img_list.size(), 20u);
  EXPECT_EQ(info->xpkgd_img_list.size(), 50u);
  EXPECT_EQ(info->GetCargSyncMode(), -1);
  EXPECT_EQ(info->ChkPToolVerOldOrNewFmt(), 0);
  // Holding the shared pointer lets the test see later whether reset replaced the item or cleared
  // it in place.
  ItemPtr slot = info->pkgflx_img_list[3];
  slot->valid = 1;
  slot->filename = "x.bin";
  info->set_valid_pkgflx_imgs_num(4);
  info->apnd_resimg_list.push_back(std::make_shared<CPkgImageItem>(info));
  info->SetPToolVerNumber(112);
  info->SetPrimXpkLoaded();
  // The two loaded flags are independent: setting the Xpk one leaves the other at 0.
  EXPECT_EQ(info->GetPrimLoaded(), 0);
  info->SetPrimLoaded();
  EXPECT_EQ(info->GetPrimXpkLoaded(), 1);

  info->prim_load_reset();
  EXPECT_EQ(info->GetPToolVerNumber(), 112) << "prim_load_reset keeps the tool version";
  info->reset();
  // The same object is still in the slot, so pointers taken before a reset stay attached to the
  // table and see cleared fields.
  EXPECT_EQ(info->pkgflx_img_list[3], slot);
  EXPECT_EQ(slot->valid, 0);
  EXPECT_EQ(slot->GetFileMSize(), kNoSizeLimit);
  EXPECT_TRUE(info->apnd_resimg_list.empty());
  EXPECT_EQ(info->get_valid_pkgflx_imgs_num(), 0);
  EXPECT_EQ(info->GetPrimLoaded() + info->GetPrimXpkLoaded(), 0);
  EXPECT_EQ(info->GetPToolVerNumber(), 0);
}

// The verdict turns to 1 at version 111. Version 0, the value after a reset, counts with the older
// ones.
TEST(VantrelPkgInfo, ToolVersionVerdict) {
  auto info = CPkgInfo::Create();
  for (auto [ver, verdict] : {std::pair{0, 0}, {110, 0}, {111, 1}, {112, 1}}) {
    info->SetPToolVerNumber(ver);
    EXPECT_EQ(info->ChkPToolVerOldOrNewFmt(), verdict) << ver;
  }
}

// The path is joined to pkg_extdir and normalised, dropping doubled slashes, "." and "..". An
// absolute filename ignores the extraction directory.
TEST(VantrelPkgInfo, FullPathUsesTheRecordedExtractionDirectory) {
  auto info = CPkgInfo::Create();
  CPkgImageItem& item = *info->ap_image;
  item.filename = "sub//./a.bin";
  EXPECT_EQ(item.GetFullPath(), "sub/a.bin");
  info->extract_sync_rec->pkg_extdir = "/pkg/ext/";
  EXPECT_EQ(item.GetFullPath(), "/pkg/ext/sub/a.bin");
  item.filename = "/abs/../b.bin";
  EXPECT_EQ(item.GetFullPath(), "/b.bin");
}

TEST(VantrelController, FlagsAndCheckResultLog) {
  CVantrel v;
  EXPECT_EQ(v.GetExtUpdated() + v.GetRgMdExtTgtChked() + v.syncrec_file_start, 0);
  {
    LogCapture log;
    v.SetExtUpdated(1);
    v.ResetExtUpdated();
    v.ResetRgMdExtTgtChked();
    v.SetChkRstNeed(1);
    EXPECT_TRUE(log.has("SetExtUpdated 1"));
    EXPECT_TRUE(log.has("SetExtUpdated 0"));
    EXPECT_TRUE(log.has("SetRgMdExtTgtChked 0"));
  }
  // Sync texts are joined into one logged line, so the trailing space in "Head " matters, while
  // target texts get a line each.
  v.AppendChkRstSyncBins("Head ");
  v.AppendChkRstSyncBins("tail");
  v.AppendChkRstTgtBins("t1");
  v.AppendChkRstTgtBins("t2");
  {
    LogCapture log;
    v.LogChkRstSyncBins();
    v.LogChkRstTgtBins();
    EXPECT_TRUE(log.has("Head tail"));
    EXPECT_EQ(log.count("LogChkRstTgtBins t"), 2u);
    EXPECT_TRUE(log.has("LogChkRstTgtBins t2 "));
  }
  v.ResetChkRstSyncBins();
  EXPECT_TRUE(v.pkg_chkresult->chk_sync_bins_str_list.empty());
  // Clearing the sync list leaves the target list alone; PkgChkRstReset then empties that one and
  // drops the need flag set earlier.
  EXPECT_EQ(v.pkg_chkresult->chk_loc_target_str_list.size(), 2u);
  v.PkgChkRstReset();
  EXPECT_TRUE(v.pkg_chkresult->chk_loc_target_str_list.empty());
  EXPECT_EQ(v.pkg_chkresult->chkrst_need, 0);
}

TEST(VantrelSyncRecord, FreshRecordAsksForExtractionWithoutLooking) {
  CVantrel v;
  Args a;
  a.arg_pkg_path_val = "/nonexistent/p.binpkg";
  EXPECT_EQ(v.pkginfo->extract_sync_rec->ChkPkgUpdated(a), 1);
  // The dump reports an error for this nonexistent package, yet the returned object still carries
  // its two LastSync keys.
  auto [ret, obj] = v.pkginfo->extract_sync_rec->DumpSyncRecDict(a);
  EXPECT_EQ(ret, tessary::FileNotExistErr);
  EXPECT_EQ(obj.view().size(), 2u);
  EXPECT_TRUE(obj.view().has("LastSyncTime") && obj.view().has("LastSyncStat"));
}

// Fractions are cut toward zero, decimal strings may have blanks around them, and true counts as
// 1. A hex string raises ValueError, null raises TypeError, and a number above the int64 range
// raises OverflowError.
TEST(VantrelJsonInt, ReadsAsTheHostsIntDoes) {
  auto doc = support::Json::parse(
      R"([7, -0, 2.9, "12", " 3 ", true, 123456789012345678, 1e3, "0x10", null, 99999999999999999999])");
  auto v = doc.view();
  EXPECT_EQ(JsonToInt(v.at(0)), 7);
  EXPECT_EQ(JsonToInt(v.at(1)), 0);
  EXPECT_EQ(JsonToInt(v.at(2)), 2);
  EXPECT_EQ(JsonToInt(v.at(3)), 12);
  EXPECT_EQ(JsonToInt(v.at(4)), 3);
  EXPECT_EQ(JsonToInt(v.at(5)), 1);
  // Doubles hold every integer only up to 2**53, about 9.0e15, so going through one would alter
  // the last digits.
  EXPECT_EQ(JsonToInt(v.at(6)), 123456789012345678) << "exact beyond a double's precision";
  EXPECT_EQ(JsonToInt(v.at(7)), 1000);
  EXPECT_THROW(JsonToInt(v.at(8)), support::ValueError);
  EXPECT_THROW(JsonToInt(v.at(9)), support::TypeError);
  EXPECT_THROW(JsonToInt(v.at(10)), support::OverflowError);
}
