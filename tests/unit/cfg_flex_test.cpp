// Flexible images: compare sequences, the two chip-id choice lists, the
// presence check of forced choice images, the flexible image list, appended
// resident images and package flexible images.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/state.h"
#include "helpers/cfg_fixture.h"
#include "helpers/log_capture.h"

using namespace quillet;
using namespace args;
using testing_host::CfgFixture;
using testing_host::LogCapture;
using Items = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

namespace {

// Short names keep the case tables below readable. In expected log lines the code shows up as a
// number: a refused choice list ends in "ret=0x2".
constexpr int64_t PE = tessary::ParameterError;
// Expected where the configuration is well formed but the file can't be opened or holds other
// bytes. The choice loader prints it as 0x1001, next to 0x1000 for a forced image that does not
// exist.
constexpr int64_t FCE = tessary::FileCheckErr;

// Reduces a list to its names in list order, so one comparison checks which sections were taken,
// that none came twice, and their order.
Names names_of(const std::vector<TFleximg>& l) {
  Names n;
  for (const auto& f : l) n.push_back(f.flexname);
  return n;
}

}  // namespace

// A sequence is a list of "offset:bytes" items joined by ";", both parts in hexadecimal. The
// expected lines show that the fixture's files hold bytes equal to their offsets: position 0x10
// reads back as 10 11. So "10:1011" matches a file of 64 bytes, and "10:AABB" does not.
TEST(CompareSequence, Items) {
  CfgFixture fx("[a]\n");
  // Two sizes are needed for the bounds. Offset 0x10 is 16, one past the last byte of the small
  // file, but well inside the large one.
  const std::string f16 = fx.file("f16.bin", 16), f64 = fx.file("f64.bin", 64);
  // A folder can't be read as a file. The last case expects the same result for it as for a
  // missing name.
  std::filesystem::create_directory(fx.dir + "/d");
  struct Case {
    std::string file, seq;
    int64_t result;
    // Text that must appear in the log. Many refusals share one result code, so this line is what
    // tells which check answered.
    std::string line;
  };
  // Bounds: "0F:0F" on 16 bytes starts at 15 and ends at 16, and an end equal to the size is
  // refused. Syntax: a ";" at the end makes an empty second item, which is an error even after a
  // matching first one. Offsets follow the host language's integer rules, so blanks, "0x", "1_0"
  // and "-0" are accepted, while the data part takes bare pairs of hex digits and refuses a blank,
  // an odd count or a prefix.
  const std::vector<Case> cases = {
      {f16, "0:00", 0, "CompSeqFlxChocFile part[0] 0:00 compare success"},
      {f16, "0F:0F", PE, "CompSeqFlxChocFile compseq 0F:0F, compare end pos 16 too large"},
      {f16, "10:", PE, "CompSeqFlxChocFile compseq  10:,  part1 start_pos 16 too large"},
      {f64, "10:", 0, "CompSeqFlxChocFile success"},
      {f64, "10:AABB;20:CC", FCE, "CompSeqFlxChocFile pos 16, b'\\xaa\\xbb', real data b'\\x10\\x11', not match"},
      {f64, "10:1011;20:CC", FCE, "CompSeqFlxChocFile part[0] 10:1011 compare success"},
      {f64, "10:1011;", PE, "CompSeqFlxChocFile[1] compseq list_pair[] failed,  charater : not found"},
      {f64, "10:AA:BB", PE, "CompSeqFlxChocFile[0] compseq list_pair[10:AA:BB] failed"},
      {f64, "AABB", PE, "CompSeqFlxChocFile[0] compseq list_pair[AABB] failed"},
      {f64, "", PE, "CompSeqFlxChocFile[0] compseq list_pair[] failed"},
      {f64, " 10 :1011", 0, "CompSeqFlxChocFile success"},
      {f64, "0x10:1011;1_0:10", 0, "CompSeqFlxChocFile success"},
      {f64, "-0:00", 0, "CompSeqFlxChocFile success"},
      {f64, "10: 1011", PE, "CompSeqFlxChocFile compseq 10: 1011, unhexlify content except"},
      {f64, "10:ABC", PE, "unhexlify content except"},
      {f64, "10:0xAB", PE, "unhexlify content except"},
      {f64, "zz:00", PE, "CompSeqFlxChocFile compseq  zz:00,  part1 start_pos hex string, except"},
      {f64, "-1:00", PE, "CompSeqFlxChocFile compseq -1:00, file data except"},
      {f64, "FFFFFFFFFFFFFFFFFFFFFFFF:00", PE, "part1 start_pos FFFFFFFFFFFFFFFFFFFFFFFF too large"},
      {f64, "-FFFFFFFFFFFFFFFFFFFFFFFF:00", PE, "file data except"},
      {f64, "27:00", FCE, "real data b\"'\", not match"},
      {f64, "0A:00", FCE, "real data b'\\n', not match"},
      {fx.dir + "/none.bin", "0:00", FCE, "CompSeqFlxChocFile open " + fx.dir + "/none.bin fail, file"},
      {fx.dir + "/d", "0:00", FCE, "fail, file"},
  };
  for (const auto& c : cases) {
    // The capture is created inside the loop, so a line logged by one case can't satisfy the check
    // of the next.
    LogCapture log;
    EXPECT_EQ(CompSeqFlxChocFile(fx.args, c.file, c.seq, 0), c.result) << c.seq;
    EXPECT_TRUE(log.has(c.line)) << c.seq << "\n" << log.text();
  }
  // The first failing item ends the test.
  LogCapture log;
  // The second item is malformed and would give ParameterError if it were reached. Getting
  // FileCheckErr, with no "zz" in the log, shows that the mismatch at offset 0x10 stops the walk
  // first.
  EXPECT_EQ(CompSeqFlxChocFile(fx.args, f64, "10:AABB;zz", 1), FCE);
  EXPECT_FALSE(log.has("zz"));
}

namespace {

// Carries the record along with the code, because a loader that refuses a list may already have
// filled part of the record, and the tests pin down how much.
struct ChoiceResult {
  int64_t result;
  TFleximg f;
};

// Runs the ordered-index loader on a fresh record. The mode is set by hand because the loader
// checks it before it reads any key. No section name is set here, and the expected logs speak of
// flexfile0, so the tests must put their keys in [flexfile0].
ChoiceResult ordered(CfgFixture& fx, const std::string& mode = "file_chipid_by_ordered_index") {
  ChoiceResult r;
  r.f.select_chipid_mode = mode;
  r.result = LoadFlxChocByOrderedIndex(fx.args, fx.ctx(), r.f);
  return r;
}

// The same for the compare-sequence loader. Passing the other loader's mode is how the tests reach
// the mode check.
ChoiceResult by_seq(CfgFixture& fx, const std::string& mode = "file_chipid_by_compare_seq") {
  ChoiceResult r;
  r.f.select_chipid_mode = mode;
  r.result = LoadFlxChocByCompareSeq(fx.args, fx.ctx(), r.f);
  return r;
}

// The first file key has no number, though its chip id has one: pair(0, ...) writes "filepath"
// with "index0_chipid", and pair(2, ...) writes "filepath2" with "index2_chipid".
std::string pair(int i, const std::string& file, const std::string& chipid) {
  const std::string k = i == 0 ? "filepath" : "filepath" + std::to_string(i);
  return k + " = " + file + "\nindex" + std::to_string(i) + "_chipid = " + chipid + "\n";
}

}  // namespace

// In this mode each chip id has a file of its own, and all files must agree: either all exist with
// one common size, or all are missing. The table checks the result together with what is left in
// the record after a refusal.
TEST(ChoiceByOrderedIndex, Lists) {
  struct Case {
    std::string body;
    int64_t result;
    // Items accepted before the walk ended. They stay in the list even when a later pair is
    // refused.
    Names files;  // the items' files, below the folder
    // The size shared by the choice files, taken from the first existing one. It stays 0 when the
    // files are missing or when the first pair is refused before its size is taken.
    int64_t size;
    std::string line;
  };
  // An index with neither key ends the list without error, so pair 3 after a gap at 2 is ignored
  // and c.bin's other size does no harm. An index with just one of its keys is an error. Of eight
  // pairs the first six are taken. For pair 0 the order of checks shows in the size: a failed
  // sequence leaves 0, while an empty chip id leaves 64, so the sequence comes before the size and
  // the chip id after it. A missing file's sequence is not looked at, so "zz" passes there.
  const std::vector<Case> cases = {
      {pair(0, "a.bin", "0a0b"), 0, {"a.bin"}, 64, "flexname flexfile0, set choice universal size 64 "},
      {pair(0, "a.bin", "01") + pair(1, "b.bin", "02") + pair(3, "c.bin", "03"), 0, {"a.bin", "b.bin"}, 64, ""},
      {pair(0, "a.bin", "01") + pair(1, "b.bin", "02") + pair(2, "a.bin", "03") + pair(3, "b.bin", "04") +
           pair(4, "a.bin", "05") + pair(5, "b.bin", "06") + pair(6, "a.bin", "07") + pair(7, "b.bin", "08"),
       0, {"a.bin", "b.bin", "a.bin", "b.bin", "a.bin", "b.bin"}, 64, ""},
      {pair(0, "a.bin", "01") + pair(1, "b.bin", "02") + "filepath2 = a.bin\n", PE, {"a.bin", "b.bin"}, 64,
       "[flexfile0]filepath2, [flexfile0]index2_chipid config not paired "},
      {pair(0, "a.bin", "01") + "index1_chipid = 02\n", PE, {"a.bin"}, 64, "[flexfile0]index1_chipid, valid(1) "},
      {"filepath = a.bin\n", PE, {}, 0,
       "flexname [flexfile0],1st choice key, filepath: exist(1), chipid_for_filepath exist(0), config not valid"},
      {pair(0, "m1.bin", "01") + pair(1, "m2.bin", "02"), 0, {"m1.bin", "m2.bin"}, 0,
       "flexname flexfile0,file:{dir}/m1.bin not exist"},
      {pair(0, "a.bin", "01") + pair(1, "m2.bin", "02"), PE, {"a.bin"}, 64,
       "flexname flexfile0, one file not exist, but the other exist."},
      {pair(0, "m1.bin", "01") + pair(1, "a.bin", "02"), PE, {"m1.bin"}, 0, "one file not exist, but the other exist."},
      {pair(0, "a.bin", "01") + pair(1, "c.bin", "02"), PE, {"a.bin"}, 64,
       "[flexfile0]filepath1=c.bin,file size not equal to choice universal size"},
      {pair(0, "a.bin", ""), PE, {}, 64, "[flexfile0]index0_chipid empty, not valid"},
      {pair(0, "a.bin", "01") + pair(1, "m2.bin", ""), PE, {"a.bin"}, 64, "one file not exist, but the other exist."},
      {pair(0, "m1.bin", "01") + "index0_compseq = zz\n", 0, {"m1.bin"}, 0, ""},
      {pair(0, "a.bin", "01") + "index0_compseq = 0:FF\n", FCE, {}, 0,
       "[flexfile0]index0_compseq=0:FF, CompSeqFlxChocFile failed(0x1001) "},
      {pair(0, "a.bin", "01") + "index0_compseq = 0:00\n", 0, {"a.bin"}, 64, "CompSeqFlxChocFile success"},
      {pair(0, "sub\\a.bin", "01"), 0, {"sub/a.bin"}, 64, ""},
      {pair(0, "d", "01"), PE, {}, 0, "flexname flexfile0,file:{dir}/d not a regular file"},
  };
  for (const auto& c : cases) {
    // Each case gets its own fixture, so a refused list can't leave state behind for the next one.
    CfgFixture fx("[flexfile0]\n" + c.body);
    fx.file("a.bin", 64);
    fx.file("b.bin", 64);
    // Half the size of the other two files, for the case in which the sizes must differ.
    fx.file("c.bin", 32);
    std::filesystem::create_directory(fx.dir + "/sub");
    std::filesystem::create_directory(fx.dir + "/d");
    fx.file("sub/a.bin", 64);
    LogCapture log;
    ChoiceResult r = ordered(fx);
    EXPECT_EQ(r.result, c.result) << c.body;
    Names files;
    // Cuts off the fixture's folder and the slash after it, leaving a name the table can hold.
    // This relies on each stored path starting with that folder. The backslash in "sub\a.bin" has
    // become a slash by this point.
    for (const auto& [id, path] : r.f.flx_choice_item_list) files.push_back(path.substr(fx.dir.size() + 1));
    EXPECT_EQ(files, c.files) << c.body;
    EXPECT_EQ(r.f.choice_universal_data_size, c.size) << c.body;
    // Holds for refused lists as well: the loader sets the single path to an empty string before
    // it walks the pairs. A refused mode is different and leaves the path without a value, as the
    // next test checks.
    EXPECT_EQ(r.f.filepath, std::optional<std::string>("")) << c.body;
    std::string line = c.line;
    // The folder is known only at run time, so the table writes "{dir}", five characters long, and
    // the first occurrence is replaced here.
    if (auto p = line.find("{dir}"); p != std::string::npos) line.replace(p, 5, fx.dir);
    EXPECT_TRUE(log.has(line)) << c.body << "\n" << log.text();
  }
}

TEST(ChoiceByOrderedIndex, ChipIdsModeAndDebugSwitch) {
  // The two chip ids differ only in letter case and name the same file. Both must survive as
  // written: the loader neither folds the case nor drops a repeated file.
  CfgFixture fx("[flexfile0]\n" + pair(0, "a.bin", "0A0b") + pair(1, "a.bin", "0a0b") +
                "flxchoc_allow_getattr_dbg = 1\n");
  fx.file("a.bin", 8);
  ChoiceResult r = ordered(fx);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.f.flx_choice_item_list, (Items{{"0A0b", fx.dir + "/a.bin"}, {"0a0b", fx.dir + "/a.bin"}}));
  EXPECT_EQ(r.f.flxchoc_allow_getattr_dbg, 1);
  // The switch is on for the value 1 alone. Another number, a word and an empty value each leave
  // it at 0 instead of failing the load.
  for (const char* v : {"2", "yes", ""}) {
    CfgFixture g("[flexfile0]\n" + pair(0, "a.bin", "01") + "flxchoc_allow_getattr_dbg = " + v + "\n");
    g.file("a.bin", 8);
    EXPECT_EQ(ordered(g).f.flxchoc_allow_getattr_dbg, 0) << v;
  }
  LogCapture log;
  // The fixture still holds the valid pairs loaded above, so the refusal can come only from the
  // mode. The path without a value shows that the check runs before the record is touched.
  ChoiceResult wrong = ordered(fx, "file_chipid_by_compare_seq");
  EXPECT_EQ(wrong.result, PE);
  EXPECT_FALSE(wrong.f.filepath.has_value());
  EXPECT_TRUE(log.has("LoadFlxChocByOrderedIndex flexname flexfile0,select_chipid_mode not valid"));
}

// In this mode there is one file and several pairs of chip id and sequence. The first pair whose
// sequence matches the file supplies the chip id, so on success the list holds a single item.
TEST(ChoiceByCompareSeq, Pairs) {
  // Writes a complete pair for one index. Cases that need half a pair write the key by hand.
  auto seq = [](int i, const std::string& id, const std::string& s) {
    return "index" + std::to_string(i) + "_chipid = " + id + "\nindex" + std::to_string(i) + "_compseq = " + s + "\n";
  };
  struct Case {
    std::string body;
    int64_t result;
    // A missing file is not an error here. It gives one item with chip id "0" and the path as
    // configured, which is empty when the key is absent.
    Items items;  // paths below the folder ("" stays empty)
    int64_t size;
    std::string line;
  };
  std::string six;
  // Seven pairs, of which index 5 alone can match: byte 0 of the file is 00, and the others ask
  // for FF. The match sits on the sixth and last index the loader reads.
  for (int i = 0; i < 7; ++i) six += seq(i, "id" + std::to_string(i), i == 5 ? "0:00" : "0:FF");
  // The pairs are gathered up to the first incomplete index and then compared, which is why a
  // match at index 0 still logs the stop at index 1. An incomplete pair 0 is an error, but a later
  // one just ends the list. A malformed sequence does not fail the load either: with "zz:00" at
  // index 0 and "0:00" at index 1, chip id 02 is chosen. When nothing matches, as with "3F:3F"
  // ending at 64 in a file of 64 bytes, the load is refused.
  const std::vector<Case> cases = {
      {"filepath = a.bin\n" + seq(0, "01", "0:00"), 0, {{"01", "a.bin"}}, 64,
       "flexname [flexfile0], idx 1 index_chipid_x_valid(0), index_compseq_x_valid(0), break"},
      {"filepath = a.bin\n" + seq(0, "01", "0:FF") + seq(2, "02", "0:00"), PE, {}, 0,
       "flexname [flexfile0], idx 1 index_chipid_x_valid(0)"},
      {"filepath = a.bin\n" + seq(0, "01", "0:00") + "index1_chipid = 02\n", 0, {{"01", "a.bin"}}, 64,
       "idx 1 index_chipid_x_valid(1), index_compseq_x_valid(0), break"},
      {"filepath = a.bin\nindex0_chipid = 01\n", PE, {}, 0,
       "flexname [flexfile0],1st index_chipid_x_valid(1), index_compseq_x_valid(0), config not valid"},
      {"filepath = a.bin\n" + seq(0, "01", "1:01") + seq(1, "02", "0:00"), 0, {{"01", "a.bin"}}, 64, ""},
      {"filepath = a.bin\n" + seq(0, "01", "zz:00") + seq(1, "02", "0:00"), 0, {{"02", "a.bin"}}, 64,
       "part1 start_pos hex string, except"},
      {"filepath = a.bin\n" + seq(0, "", "0:00"), 0, {{"", "a.bin"}}, 64, ""},
      {"filepath = a.bin\n" + seq(0, "01", ""), PE, {}, 0, "flexname flexfile0,file:{dir}/a.bin exist, compseq not found"},
      {"filepath = d\n" + seq(0, "01", "0:00"), PE, {}, 0, "flexname flexfile0,file:{dir}/d exist, compseq not found"},
      {seq(0, "01", "0:00"), 0, {{"0", ""}}, 0, "flexname flexfile0,file: not exist"},
      {"filepath = m.bin\n" + seq(0, "01", "0:00"), 0, {{"0", "m.bin"}}, 0, "flexname flexfile0,file:{dir}/m.bin not exist"},
      {"filepath = a.bin\n" + six, 0, {{"id5", "a.bin"}}, 64, ""},
      {"filepath = a.bin\n" + seq(0, "01", "3F:3F"), PE, {}, 0, "compare end pos 64 too large"},
  };
  for (const auto& c : cases) {
    CfgFixture fx("[flexfile0]\n" + c.body);
    fx.file("a.bin", 64);
    std::filesystem::create_directory(fx.dir + "/d");
    LogCapture log;
    ChoiceResult r = by_seq(fx);
    EXPECT_EQ(r.result, c.result) << c.body;
    Items want;
    // Puts the folder back in front of the expected paths, except for the empty one, which must
    // stay empty to match an image without a file key.
    for (const auto& [id, p] : c.items) want.emplace_back(id, p.empty() ? p : fx.dir + "/" + p);
    EXPECT_EQ(r.f.flx_choice_item_list, want) << c.body;
    EXPECT_EQ(r.f.choice_universal_data_size, c.size) << c.body;
    std::string line = c.line;
    if (auto p = line.find("{dir}"); p != std::string::npos) line.replace(p, 5, fx.dir);
    EXPECT_TRUE(log.has(line)) << c.body << "\n" << log.text();
    // Only the case with seven pairs contains "index6". No index is incomplete there, so a "break"
    // line would mean that the loader had gone on to look for an eighth pair.
    if (c.body.find("index6") != std::string::npos) { EXPECT_FALSE(log.has("break")) << c.body; }
  }
  // A refused pair 0 leaves the record alone.
  CfgFixture fx("[flexfile0]\nfilepath = a.bin\nindex0_compseq = 0:00\n");
  ChoiceResult r = by_seq(fx);
  EXPECT_EQ(r.result, PE);
  EXPECT_FALSE(r.f.filepath.has_value());
  // The keys in this fixture are incomplete too, so this line checks just the result. Either check
  // would give ParameterError.
  EXPECT_EQ(by_seq(fx, "file_chipid_by_ordered_index").result, PE);
}

namespace {

// Builds the record directly instead of loading it, so the presence check can be given lists a
// loader would refuse, such as an empty one or one with some files missing.
TFleximg forced_choice(const std::vector<std::string>& paths, int64_t forced = 1) {
  TFleximg f;
  f.flexname = "flexfile4";
  f.file_optional_or_forced = forced;
  for (const auto& p : paths) f.flx_choice_item_list.emplace_back("01", p);
  return f;
}

}  // namespace

// A missing forced image has two outcomes. Outside a package the check returns an error and leaves
// the error record alone. Inside a package it returns 0, marks the image as lost and fills the
// error record for later use.
TEST(ChoicePresence, ForcedImages) {
  CfgFixture fx("[a]\n");
  const std::string a = fx.file("a.bin", 4), m = fx.dir + "/m.bin";
  auto& st = fx.rec;
  // Starts with the package flag at 0 and an empty error record. The first four blocks depend on
  // both.
  st.package_info.reset();
  st.t_flxfile_not_exit_errinfo.reset();
  // The check applies to the value 1 exactly. With 0 or 2 two missing files pass, and the function
  // logs nothing at all.
  for (int64_t forced : {0, 2}) {
    LogCapture log;
    TFleximg f = forced_choice({m, m}, forced);
    EXPECT_EQ(ChkRaiseFlxChocPath(fx.args, fx.rec, f), 0);
    EXPECT_FALSE(log.has("ChkRaiseFlxChocPath"));
  }
  {
    LogCapture log;
    TFleximg f = forced_choice({a, a, a});
    EXPECT_EQ(ChkRaiseFlxChocPath(fx.args, fx.rec, f), 0);
    // One line for each item, although all three name the same file. The text "file not exist"
    // does not contain "file exist", so missing files would not be counted.
    EXPECT_EQ(log.count("file exist"), 3u);
    EXPECT_TRUE(log.has("ChkRaiseFlxChocPath flexname flexfile4, 2:" + a + ", file exist"));
    EXPECT_TRUE(log.has("ChkRaiseFlxChocPath flexname flexfile4 pass"));
  }
  {
    LogCapture log;
    // A forced image with no files to choose from counts as missing, not as passed.
    TFleximg f = forced_choice({});
    EXPECT_EQ(ChkRaiseFlxChocPath(fx.args, fx.rec, f), tessary::FileNotExistErr);
    EXPECT_TRUE(log.has("ChkRaiseFlxChocPath flexname flexfile4 fail, file list len 0"));
  }
  {
    LogCapture log;
    TFleximg f = forced_choice({a, m, a});
    EXPECT_EQ(ChkRaiseFlxChocPath(fx.args, fx.rec, f), tessary::FileNotExistErr);
    EXPECT_TRUE(log.has("ChkRaiseFlxChocPath flexname flexfile4, 1:" + m + ", file not exist"));
    // The walk stops at the missing item 1, so item 2 is never reported although its file exists.
    EXPECT_FALSE(log.has(", 2:"));
    EXPECT_TRUE(log.has("ChkRaiseFlxChocPath raise. pkgflag0, ret 0x1000"));
    EXPECT_EQ(st.t_flxfile_not_exit_errinfo.err_val, 0);
  }
  // From here on the same missing file is met inside a package. The flag stays set for all three
  // steps below.
  st.package_info.pkgflag = 1;
  // The step decides the name written to the error record. A value of 0 gives the name of a normal
  // load.
  const std::vector<std::pair<int64_t, std::string>> steps = {
      {0, "NormalLdStep"},
      {LdCallParaClass::p2iload_prsel_gen_step, "P2IPrSelGenLdStep"},
      {LdCallParaClass::p2iload_pkgregen_step, "P2IPkgRgLdStep"}};
  for (const auto& [step, name] : steps) {
    fx.args.tLdCallPara->p2iload_cur_step = step;
    LogCapture log;
    TFleximg f = forced_choice({a, m, a});
    EXPECT_EQ(ChkRaiseFlxChocPath(fx.args, fx.rec, f), 0);
    // The caller has to look at this mark, since the return value 0 no longer tells a lost image
    // from a present one.
    EXPECT_EQ(f.chocflx_lost_but_frc_valid, 1);
    const auto& e = st.t_flxfile_not_exit_errinfo;
    EXPECT_EQ(e.err_val, tessary::ForcedFlexFLNotExistErr);
    EXPECT_EQ(e.err_filename, "flexfile4");
    EXPECT_EQ(e.err_filepath, m);
    EXPECT_EQ(e.err_stepinfo, name);
    EXPECT_TRUE(log.has("ChkRaiseFlxChocPath raise. pkgflag1, select_product_support 0, stepinfo " + name));
  }
  st.package_info.reset();
}

namespace {

struct FlexRun {
  int64_t result;
  Names names;
};

// Clears the package record before setting the flag, so a run does not depend on an earlier one
// with the same fixture. It does not clear the flexible image list or the error record, because
// emptying those is LoadFlex's own duty, which a later test checks.
FlexRun load_flex(CfgFixture& fx, int64_t pkgflag = 0) {
  fx.rec.package_info.reset();
  fx.rec.package_info.pkgflag = pkgflag;
  FlexRun r;
  r.result = LoadFlex(fx.args, fx.ctx());
  r.names = names_of(fx.rec.flexflist);
  return r;
}

// The default address "10000" is read as hexadecimal: the log prints it as 0x10000. Passing an
// empty extra leaves the address out, which the loader then sees as 0.
std::string plain(int idx, const std::string& file, const std::string& extra = "burnaddr = 10000\n") {
  return "[flexfile" + std::to_string(idx) + "]\nfilepath = " + file + "\n" + extra;
}

// A valid choice image with one pair but no address. The caller adds the address, so a case can
// also leave it out.
std::string choice(int idx, const std::string& extra) {
  return "[flexfile" + std::to_string(idx) +
         "]\nchoose_path_by_chipid = 1\nselect_chipid_mode = file_chipid_by_ordered_index\nfilepath = a.bin\n"
         "index0_chipid = 01\n" + extra;
}

}  // namespace

// Covers the walk over the flexfile sections: which names count, which faults skip one image, and
// which end the load. The names are checked in failing cases too, because an image may be appended
// before the load gives up.
TEST(FlexibleImageList, Sections) {
  struct Case {
    std::string text;
    int64_t pkgflag;
    int64_t result;
    Names names;
    std::string line;
  };
  // Section names count without padding and within a range, so flexfile05 and flexfile20 are
  // ignored. A plain optional image with a missing file or address 0 is skipped and the walk goes
  // on. If it is forced, it is appended and the walk ends, with an error outside a package and
  // with 0 inside one. Choice images are stricter: address 0, an unsupported storage or a bad pair
  // is ParameterError even when the image is optional. The value choose_path_by_chipid = 2 means a
  // plain image, and the mode's name is case-sensitive.
  const std::vector<Case> cases = {
      {"[control]\n", 0, 0, {}, ""},
      {plain(3, "a.bin") + plain(20, "a.bin") + "[flexfile05]\nfilepath = a.bin\nburnaddr = 1\n", 0, 0, {"flexfile3"},
       "flexflist.append(flexfile3)"},
      {"[flexfile0]\nburnaddr = 1000\nstorage_type = cp_flash\n" + plain(1, "a.bin"), 0, 0, {"flexfile1"}, ""},
      {plain(0, "a.bin", "burnaddr = 1000\nchoose_path_by_chipid = 2\n"), 0, 0, {"flexfile0"}, ""},
      {plain(0, "a.bin", ""), 0, 0, {}, "invalid config, filepath:{dir}/a.bin, burnaddr 0x0"},
      {plain(0, "a.bin", "burnaddr = 1000\nstorage_type = EFID01\n"), 0, 0, {"flexfile0"}, ""},
      {plain(0, "m.bin") + plain(1, "a.bin"), 0, 0, {"flexfile1"}, "invalid config, filepath:{dir}/m.bin, burnaddr 0x10000"},
      {plain(0, "m.bin", "burnaddr = 1000\nfile_optional_or_forced = 1\n") + plain(1, "a.bin"), 0,
       tessary::FileNotExistErr, {"flexfile0"}, "RaiseForcedFlxNotExistErr raise. pkgflag0, ret 0x1000"},
      {plain(0, "a.bin", "file_optional_or_forced = 1\n") + plain(1, "a.bin"), 0, tessary::FileNotExistErr,
       {"flexfile0"}, "invalid config, burnaddr 0 not legal"},
      // A lost forced image of a package ends the walk too.
      {plain(0, "m.bin", "burnaddr = 1000\nfile_optional_or_forced = 1\n") + plain(1, "a.bin"), 1, 0,
       {"flexfile0"},
       "file_optional_or_forced 1, force appended to flexflist. invalid config, filepath:{dir}/m.bin, burnaddr 0x1000"},
      {choice(0, "burnaddr = 1000\nstorage_type = cp_flash\n") + plain(1, "a.bin"), 0, 0, {"flexfile0", "flexfile1"},
       "flexflist.append(flexfile0)."},
      {choice(0, ""), 0, PE, {}, "flexname flexfile0, address choice image should not be 0"},
      {choice(0, "burnaddr = 1000\nstorage_type = EF\n"), 0, PE, {}, "chk_valid_for_choice fail"},
      {"[flexfile2]\nchoose_path_by_chipid = 1\nselect_chipid_mode = x\n", 0, PE, {},
       "LoadFlex, choose_path_by_chipid 1, but filepath not config"},
      {"[flexfile0]\nchoose_path_by_chipid = 1\nfilepath = a.bin\nburnaddr = 1\n", 0, PE, {},
       "LoadFlxChoiceInfo flexname flexfile0,select_chipid_mode not exist"},
      {"[flexfile0]\nchoose_path_by_chipid = 1\nfilepath = a.bin\nburnaddr = 1\n"
       "select_chipid_mode = File_chipid_by_ordered_index\n",
       0, PE, {}, "Set select_chipid_mode to file_chipid_by_ordered_index or file_chipid_by_compare_seq"},
      {choice(0, "burnaddr = 1000\nfilepath1 = a.bin\n"), 0, PE, {}, "LoadFlxChoiceInfo fail,ret=0x2"},
      {"[flexfile0]\nchoose_path_by_chipid = 1\nselect_chipid_mode = file_chipid_by_ordered_index\nfilepath = m.bin\n"
       "index0_chipid = 01\nburnaddr = 1000\nfile_optional_or_forced = 1\n",
       0, PE, {}, "ChkRaiseFlxChocPath fail"},
      {plain(0, "a.bin", "burnaddr = zz\n"), 0, PE, {}, "invalid config, [flexfile0]burnaddr not a hexadecimal number"},
      {plain(0, "a%(x.bin"), 0, PE, {}, "invalid config, [flexfile0]filepath unreadable"},
  };
  for (const auto& c : cases) {
    CfgFixture fx(c.text);
    fx.file("a.bin", 16);
    LogCapture log;
    FlexRun r = load_flex(fx, c.pkgflag);
    EXPECT_EQ(r.result, c.result) << c.text;
    EXPECT_EQ(r.names, c.names) << c.text;
    std::string line = c.line;
    if (auto p = line.find("{dir}"); p != std::string::npos) line.replace(p, 5, fx.dir);
    EXPECT_TRUE(log.has(line)) << c.text << "\n" << log.text();
  }
}

TEST(FlexibleImageList, RecordsAndForcedErrorRecord) {
  // Images 2 and 3 are both forced and missing. Image 0 has an empty bindtype key and image 1 has
  // none, because the two must give different values.
  CfgFixture fx(plain(0, "sub\\a.bin", "burnaddr = 0x1000\nstorage_type = ap_flash\nbindtype =\n") +
                plain(1, "a.bin", "burnaddr = 2000\nfile_optional_or_forced = 1\n") +
                plain(2, "m.bin", "burnaddr = 3000\nfile_optional_or_forced = 1\n") +
                plain(3, "n.bin", "burnaddr = 4000\nfile_optional_or_forced = 1\n"));
  fx.file("a.bin", 16);
  std::filesystem::create_directory(fx.dir + "/sub");
  fx.file("sub/a.bin", 16);
  // Makes the error record carry the name of the regeneration step, which is checked below.
  fx.args.tLdCallPara->p2iload_cur_step = LdCallParaClass::p2iload_pkgregen_step;
  FlexRun r = load_flex(fx, 1);
  ASSERT_EQ(r.result, 0);
  // The first lost forced image ends the walk: flexfile3 is not read.
  ASSERT_EQ(r.names, (Names{"flexfile0", "flexfile1", "flexfile2"}));
  const auto& l = fx.rec.flexflist;
  EXPECT_EQ(l[0].filepath, fx.dir + "/sub/a.bin");
  EXPECT_EQ(l[0].burnaddr, 0x1000);
  EXPECT_EQ(l[0].opt_storage_type_str, "ap_flash");
  // A key that is present but empty stays empty. An absent key gets the default "flexfile", as the
  // next line shows.
  EXPECT_EQ(l[0].bindtype, "");
  EXPECT_EQ(l[1].bindtype, "flexfile");
  EXPECT_EQ(l[1].file_optional_or_forced, 1);
  EXPECT_EQ(l[1].lost_but_forced_valid, 0);
  EXPECT_EQ(l[2].lost_but_forced_valid, 1);
  const auto& e = fx.rec.t_flxfile_not_exit_errinfo;
  EXPECT_EQ(e.err_val, tessary::ForcedFlexFLNotExistErr);
  EXPECT_EQ(e.err_filename, "flexfile2");
  EXPECT_EQ(e.err_filepath, fx.dir + "/m.bin");
  EXPECT_EQ(e.err_stepinfo, "P2IPkgRgLdStep");
  // A new load starts from an empty list and a reset record.
  CfgFixture empty("[control]\n");
  // Copies in the filled list and error record of the first load. Were the record fresh, the
  // checks below would pass even if LoadFlex cleared nothing.
  empty.rec = fx.rec;
  EXPECT_EQ(load_flex(empty).result, 0);
  EXPECT_TRUE(empty.rec.flexflist.empty());
  EXPECT_EQ(empty.rec.t_flxfile_not_exit_errinfo.err_val, 0);
  // A lost forced choice image under a package, then a lost plain one.
  CfgFixture both(choice(0, "filepath1 = m.bin\nindex1_chipid = 02\nburnaddr = 1000\nfile_optional_or_forced = 1\n") +
                  plain(1, "a.bin"));
  both.file("a.bin", 16);
  FlexRun rb = load_flex(both, 1);
  EXPECT_EQ(rb.result, PE);  // one file present, the other missing
  // With no file at all the compare-sequence loader succeeds, and the presence check marks the
  // image as lost. Unlike a lost plain image, this does not end the walk, so flexfile1 and
  // flexfile2 are still read.
  CfgFixture lost("[flexfile0]\nchoose_path_by_chipid = 1\nselect_chipid_mode = file_chipid_by_compare_seq\n"
                  "filepath = m.bin\nindex0_chipid = 01\nindex0_compseq = 0:00\nburnaddr = 1000\n"
                  "file_optional_or_forced = 1\n" +
                  plain(1, "a.bin") + plain(2, "k.bin", "burnaddr = 1000\nfile_optional_or_forced = 1\n"));
  lost.file("a.bin", 16);
  FlexRun rl = load_flex(lost, 1);
  EXPECT_EQ(rl.result, 0);
  EXPECT_EQ(rl.names, (Names{"flexfile0", "flexfile1", "flexfile2"}));
  EXPECT_EQ(lost.rec.flexflist[0].chocflx_lost_but_frc_valid, 1);
  // There is one error record for the whole load. The plain image lost last has overwritten the
  // entry of flexfile0, which remains visible only through its own mark.
  EXPECT_EQ(lost.rec.t_flxfile_not_exit_errinfo.err_filename, "flexfile2");
}

namespace {

// Resident images may have any free section name, so the name is passed whole and not built from
// an index.
std::string res(const std::string& name, const std::string& body) { return "[" + name + "]\n" + body; }

}  // namespace

// A section is taken as a resident image because it has the key appended_resident_idx. Sections
// that have neither that key nor a known name are logged as unknown without failing the load.
TEST(ResidentImages, Sections) {
  struct Case {
    std::string text;
    int64_t result;
    Names names;  // appended_resimg_list in order
    // Names marked as skipped. This is independent of the list: a skipped image whose file exists
    // is in both, and one whose file is missing is here alone.
    Names skipped;
    std::string line;
  };
  // Equal indexes keep their order in the text, so r1a precedes r1b, and r2 comes last though it
  // is written first. The index must be decimal: "-2" is accepted, "0x1" is not. The control key
  // skips all images when it is 1, even against loadskip = 0, and does nothing when it is 2.
  // Skipping excuses a missing file or address, but not an unsupported storage: that section is
  // already marked as skipped when the load is refused.
  const std::vector<Case> cases = {
      {"[security]\n[test]\n[control]\n", 0, {}, {}, "LoadAppendResImgs unknown_sectkey_list ['security', 'test']"},
      {res("flexfileX", "appended_resident_idx = 1\nfilepath = a.bin\n") + res("pkgflx25", "x = 1\n") +
           res("FlexFile1", "x = 1\n"),
       0, {}, {}, "LoadAppendResImgs unknown_sectkey_list ['FlexFile1']"},
      {res("r2", "appended_resident_idx = 2\nfilepath = a.bin\nburnaddr = 10\n") +
           res("r1a", "appended_resident_idx = 1\nfilepath = a.bin\nburnaddr = 0\n") +
           res("r1b", "appended_resident_idx = 1\nfilepath = a.bin\nburnaddr = 0\n"),
       0, {"r1a", "r1b", "r2"}, {}, "TResidentImg burnaddr 0 "},
      {res("r", "appended_resident_idx = -2\nfilepath = a.bin\nburnaddr = 0\n"), 0, {"r"}, {}, ""},
      {res("r", "appended_resident_idx = 0x1\nfilepath = a.bin\n"), PE, {}, {},
       "LoadAppendResImgs cur_sect_key r, appended_resident_idx  not valid"},
      {res("control", "precfg_apnd_res_loadskip = 1\n") +
           res("r1", "appended_resident_idx = 1\nfilepath = a.bin\nloadskip = 0\n") +
           res("r2", "appended_resident_idx = 2\nfilepath = m.bin\n"),
       0, {"r1"}, {"r1", "r2"}, "LoadAppendResImgs, precfg  r2 loadskip"},
      {res("control", "precfg_apnd_res_loadskip = 2\n") +
           res("r1", "appended_resident_idx = 1\nfilepath = a.bin\nloadskip = 1\n") +
           res("r2", "appended_resident_idx = 2\nfilepath = a.bin\nburnaddr = 0\n"),
       0, {"r1", "r2"}, {"r1"}, "LoadAppendResImgs,  r1 loadskip"},
      {res("r1", "appended_resident_idx = 1\nfilepath = a.bin\nstorage_type =\nburnaddr = 0\n") +
           res("r2", "appended_resident_idx = 2\nfilepath = a.bin\nstorage_type = ap_flash\nburnaddr = 0\n"),
       0, {"r1", "r2"}, {}, ""},
      {res("r1", "appended_resident_idx = 1\nfilepath = a.bin\nloadskip = 1\nstorage_type = cp_flash\n"), PE, {},
       {"r1"}, "LoadAppendResImgs not support opt_storage_type_str cp_flash "},
      {res("r1", "appended_resident_idx = 1\nfilepath = m.bin\nloadskip = 1\n") +
           res("r2", "appended_resident_idx = 2\nfilepath = a.bin\nburnaddr = 0\n"),
       0, {"r2"}, {"r1"}, "LoadAppendResImgs, invalid config, [r1]filepath:{dir}/m.bin"},
      // A section without a file or with an unreadable address is refused, and
      // one that is burned without an address.
      {res("r1", "appended_resident_idx = 1\n"), PE, {}, {}, "invalid config, [r1]filepath"},
      {res("r1", "appended_resident_idx = 1\nfilepath = a.bin\nburnaddr = 0xZZ\n"), PE, {}, {},
       "invalid config, [r1]burnaddr not a hexadecimal number"},
      {res("r1", "appended_resident_idx = 1\nfilepath = a.bin\n"), PE, {}, {},
       "invalid config, [r1]burnaddr missing, image not skipped"},
  };
  for (const auto& c : cases) {
    CfgFixture fx(c.text);
    fx.file("a.bin", 16);
    LogCapture log;
    EXPECT_EQ(LoadAppendResImgs(fx.args, fx.ctx()), c.result) << c.text;
    Names names;
    for (const auto& r : fx.rec.appended_resimg_list) names.push_back(r.resimg_name);
    EXPECT_EQ(names, c.names) << c.text;
    // Turns the set into a list in its own iteration order, so the expected names must be written
    // in that order.
    EXPECT_EQ(Names(fx.rec.apndresimg_loadskip_set.begin(), fx.rec.apndresimg_loadskip_set.end()), c.skipped)
        << c.text;
    std::string line = c.line;
    if (auto p = line.find("{dir}"); p != std::string::npos) line.replace(p, 5, fx.dir);
    EXPECT_TRUE(log.has(line)) << c.text << "\n" << log.text();
  }
}

// The index is held as an unsigned value of 32 bits, and the sort uses that form. -2 becomes
// 4294967296 - 2 = 0xFFFFFFFE, which is larger than 3, so r1 sorts behind r0 although its written
// index is smaller.
TEST(ResidentImages, RecordFields) {
  CfgFixture fx(res("r1", "appended_resident_idx = -2\nfilepath = sub\\a.bin\nburnaddr = 0x20000\nloadskip = 1\n") +
                res("r0", "appended_resident_idx = 3\nfilepath = a.bin\nburnaddr = 0\n"));
  fx.file("a.bin", 16);
  std::filesystem::create_directory(fx.dir + "/sub");
  fx.file("sub/a.bin", 16);
  ASSERT_EQ(LoadAppendResImgs(fx.args, fx.ctx()), 0);
  const auto& l = fx.rec.appended_resimg_list;
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].resimg_name, "r0");
  // r0 names neither a storage nor a bindtype. The storage defaults to ap_flash and the bindtype
  // to the section's own name, not to a fixed word as for flexible images.
  EXPECT_EQ(l[0].opt_storage_type_str, "ap_flash");
  EXPECT_EQ(l[0].bindtype, "r0");
  EXPECT_EQ(l[0].burnaddr, 0);
  EXPECT_EQ(l[0].loadskip, 0);
  EXPECT_EQ(l[1].appended_resident_idx, 0xFFFFFFFE);
  EXPECT_EQ(l[1].filepath, fx.dir + "/sub/a.bin");
  EXPECT_EQ(l[1].burnaddr, 0x20000);
  EXPECT_EQ(l[1].loadskip, 1);
  // Asks the configuration, not the loaded list, whether a section is an appended resident image.
  // A name without a section gives 0 and no error.
  EXPECT_EQ(TstMatchApndResImgSect(fx.conf, "r0"), 1);
  EXPECT_EQ(TstMatchApndResImgSect(fx.conf, "none"), 0);
}

// The tests take no result from this loader: a bad section is left out and logged, and the walk
// goes on. The list and the log are therefore all there is to check.
TEST(PackageFlexibleImages, Sections) {
  struct Case {
    std::string text;
    Names names;
    std::string line;
  };
  auto px = [](int i, const std::string& body) { return "[pkgflx" + std::to_string(i) + "]\n" + body; };
  // Address 0 normally drops an image, since an absent address also reads as 0. Two forms are let
  // through: a bindtype that begins with PKGFLXEF, and an address written out as 0x0 for cp_flash.
  // The same written zero with storage "mem" is dropped. A section without a file leaves a gap
  // that does not end the walk, so pkgflx2 follows pkgflx0.
  const std::vector<Case> cases = {
      {"[control]\n", {}, "LoadPkgFlx"},
      {px(0, "filepath = a.bin\nburnaddr = 10\n") + px(1, "burnaddr = 10\n") + px(2, "filepath = a.bin\nburnaddr = 0x20\n"),
       {"pkgflx0", "pkgflx2"}, "pkgflxf_list.append(pkgflx2)"},
      {px(20, "filepath = a.bin\nburnaddr = 10\n") + "[pkgflx05]\nfilepath = a.bin\nburnaddr = 10\n", {}, ""},
      {px(0, "filepath = a.bin\n"), {}, "invalid config, filepath:{dir}/a.bin, burnaddr 0x0"},
      {px(0, "filepath = a.bin\nbindtype = PKGFLXEF01\n"), {"pkgflx0"}, "PKGFLXEF burnaddr 0"},
      // as a regeneration writes an image at the start of its flash
      {px(0, "filepath = a.bin\nburnaddr = 0x0\nstorage_type = cp_flash\nbindtype = PKGFLXC\n"), {"pkgflx0"},
       "pkgflx burnaddr 0, storage start"},
      {px(0, "filepath = a.bin\nburnaddr = 0x0\nstorage_type = mem\nbindtype = PKGFLXC\n"), {},
       "invalid config, filepath:{dir}/a.bin, burnaddr 0x0"},
      {px(0, "filepath = m.bin\nburnaddr = 10\n"), {}, "invalid config, filepath:{dir}/m.bin, burnaddr 0x10"},
      {px(0, "filepath =\nburnaddr = 10\n"), {}, "invalid config, filepath:, burnaddr 0x10"},
  };
  for (const auto& c : cases) {
    CfgFixture fx(c.text);
    fx.file("a.bin", 16);
    LogCapture log;
    LoadPkgFlx(fx.args, fx.ctx());
    Names names;
    for (const auto& p : fx.rec.pkgflxf_list) names.push_back(p.flexname);
    EXPECT_EQ(names, c.names) << c.text;
    std::string line = c.line;
    if (auto p = line.find("{dir}"); p != std::string::npos) line.replace(p, 5, fx.dir);
    EXPECT_TRUE(log.has(line)) << c.text << "\n" << log.text();
  }
  // A lone section with index 3 also shows that the numbering need not start at 0.
  CfgFixture fx(px(3, "filepath = a.bin\nburnaddr = 0x30\nstorage_type = cp_flash\nbindtype = b\n"));
  fx.file("a.bin", 16);
  LoadPkgFlx(fx.args, fx.ctx());
  ASSERT_EQ(fx.rec.pkgflxf_list.size(), 1u);
  const TPkgFlximg& p = fx.rec.pkgflxf_list[0];
  EXPECT_EQ(p.filepath, fx.dir + "/a.bin");
  EXPECT_EQ(p.burnaddr, 0x30);
  EXPECT_EQ(p.opt_storage_type_str, "cp_flash");
  EXPECT_EQ(p.bindtype, "b");
}
