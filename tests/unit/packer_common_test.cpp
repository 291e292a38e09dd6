/*
 * Pins the packer's helper routines with small fixed inputs: text and path handling, linker
 * listings and maps, LZMA streams, partition tables, memory layouts and section continuity. Tests
 * that need files write them into a directory from packer_test::TempDir and hand the resulting
 * path to the parser under test. Results mostly come back through reference arguments, so a test
 * checks the returned status before trusting the filled value. The tests share no state, but steps
 * inside one test can build on each other, as where the LZMA stream is encoded once and then
 * damaged in stages.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "packer/common.h"
#include "packer/compress.h"
#include "packer/layout.h"
#include "packer/lzma_stream.h"
#include "packer/mapfile.h"
#include "packer/pkg_byte_records.h"
#include "packer/toolchain.h"
#include "packer_test_util.h"

namespace {

using namespace brenko;

// Single quotes come off before double quotes, and a run of them goes at once. So '"word"' loses
// both layers, while "'word'" loses only the double ones and keeps its inner single quotes.
TEST(PackerText, StripQuotesAndSplit) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"''", ""}, {"\"\"", ""}, {"plain", "plain"}, {"'\"word\"'", "word"}, {"\"'word'\"", "'word'"},
               {"'''a b'", "a b"}};
  for (const auto& c : cases) EXPECT_EQ(StripQuotes(c.in), c.out) << c.in;
  // Runs of separators, and those at either end, give no empty pieces. Text made only of
  // separators therefore gives an empty list.
  EXPECT_EQ(SplitString("  a  b c ", " "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitString("", " ").empty());
  EXPECT_TRUE(SplitString("   ", " ").empty());
  // The result is the number of bytes to add, not the aligned address: 0x1001 needs 3 to reach
  // 0x1004.
  EXPECT_EQ(PadToAlign(0x1001, 4), 3u);
  EXPECT_EQ(PadToAlign(0x1000, 4), 0u);
  const uint8_t b[] = {0x00, 0xAB, 0x7f};
  EXPECT_EQ(BytesToHexStr(b, 3), "00AB7F");
  EXPECT_THROW(BytesToHexStr(b, 4), std::out_of_range);
  EXPECT_EQ(GenRandomName().size(), 16u);
  // The prefix picks the base: 0x is hexadecimal and a leading 0 is octal, so 020 is 16. A UL
  // suffix is tolerated, and a value that needs a 33rd bit throws instead of being cut.
  EXPECT_EQ(StoulAuto("0x10UL"), 16u);
  EXPECT_EQ(StoulAuto("020"), 16u);
  EXPECT_THROW(StoulAuto("0x100000000"), std::out_of_range);
  EXPECT_THROW(StoulAuto("zz"), std::invalid_argument);
}

TEST(PackerText, PathParts) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
  } cases[] = {{"out/image.bin", "out/", "image", ".bin"},    {"image", "", "image", ""},
               {"a.b/image", "a.b/", "image", ""},            {"C:\\fw\\x.y.elf", "C:\\fw\\", "x.y", ".elf"},
               {"mixed\\sub/fw.AXF", "mixed\\sub/", "fw", ".AXF"}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(GetFileBaseName(c.path), c.base) << c.path;
    EXPECT_EQ(GetFileExt(c.path), c.ext) << c.path;
  }
  // ChangeFileExt edits its argument as well as returning the result, so a caller that still needs
  // the old name must copy it first.
  std::string p = "dir/name";
  EXPECT_EQ(ChangeFileExt(p, ".binpkg"), "dir/name.binpkg");
  EXPECT_EQ(p, "dir/name.binpkg");
  // A name must be a single path component: separators, a drive colon, the empty name and the two
  // special directory names are refused.
  for (const char* bad : {"", ".", "..", "../x", "a/..", "a/b", "a\\b", "..\\x", "c:x"})
    EXPECT_FALSE(IsSafeImageName(bad)) << bad;
  // Dots alone do not disqualify a name; only exactly "." and ".." do.
  for (const char* good : {"ap_img.v2", "fw..v2", "...", "..x", "x.."}) EXPECT_TRUE(IsSafeImageName(good)) << good;

  std::string dir = packer_test::TempDir();
  EXPECT_TRUE(MakeDirs(dir + "/a/b"));
  // The second call returns false because nothing was left to create, so false does not by itself
  // mean the directory is absent.
  EXPECT_FALSE(MakeDirs(dir + "/a/b"));
  EXPECT_EQ(GetPathFileSize(dir + "/missing"), 0);
}

// The rows are deliberately out of address order. Just .text and .data survive: .bss has no LOAD
// flag, .empty has size zero and .ARM.attributes is neither allocated nor loaded.
TEST(PackerListing, SectionTableIsSortedAndWidened) {
  std::string dir = packer_test::TempDir();
  std::string listing = packer_test::WriteText(dir + "/x.size", R"(
x.elf:     file format elf32-littlearm

Sections:
Idx Name          Size      VMA       LMA       File off  Algn
  0 .data         00000040  20000000  00800200  00002000  2**2
                  CONTENTS, ALLOC, LOAD, DATA
  1 .text         00000100  00800000  00800000  00001000  2**2
                  CONTENTS, ALLOC, LOAD, READONLY, CODE
  2 .bss          00000080  20000040  00800240  00002040  2**2
                  ALLOC
  3 .empty        00000000  20000100  00800300  00002100  2**2
                  CONTENTS, ALLOC, LOAD, DATA
  4 .ARM.attributes 00000021  00000000  00000000  00002008  2**0
                  CONTENTS, READONLY
)");
  std::vector<SectionSizeEntry> list;
  ASSERT_TRUE(ParseSectionTable(listing, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].lma, 0x800000u);
  // The section has 0x100 bytes of its own, but the next load address is 0x800200, so the gap is
  // counted in. The last entry has no successor and keeps its 0x40.
  EXPECT_EQ(list[0].size(), 0x200u);  // widened up to the next section
  EXPECT_EQ(list[0].kind(), 1u);
  EXPECT_EQ(list[1].lma, 0x800200u);
  EXPECT_EQ(list[1].size(), 0x40u);
  EXPECT_EQ(list[1].kind(), 0u);

  packer_test::WriteText(listing, "Sections:\nIdx Name Size\n  0 .t 10 0 0 0\n     CONTENTS, LOAD\n");
  list.clear();
  // A full row has seven fields, ending with the alignment.
  EXPECT_FALSE(ParseSectionTable(listing, list));  // six fields only
}

// The map text holds near misses as well as matches. The indented .ramcode.init line comes before
// .ramcode and must not answer for it, and a long name pushes its numbers onto the following line.
TEST(PackerMap, Lookups) {
  std::string dir = packer_test::TempDir();
  std::string map = packer_test::WriteText(dir + "/a.map",
                                           "                0x00008120                PROVIDE (__xip_end, .)\n"
                                           "                0x00002001                _psram_start\n"
                                           " .ramcode.init  0x1 0x2 load address 0x3\n"
                                           ".ramcode        0x2000      0x2a8 load address 0x8123\n"
                                           ".longsectionname\n"
                                           "                0x3000      0x10 load address 0x9000\n"
                                           "_alone\n"
                                           "        0x10UL more\n");
  uint32_t v = 0;
  EXPECT_TRUE(GetMapProvideValue(map, "__xip_end", "PROVIDE", v));
  EXPECT_EQ(v, 0x8120u);
  EXPECT_TRUE(GetMapSymbolValue(map, "_psram_start", v));
  EXPECT_EQ(v, 0x2001u);
  // The value stands on the line after the symbol, and its UL suffix is dropped.
  EXPECT_TRUE(GetMapSymbolValue(map, "_alone", v));
  EXPECT_EQ(v, 0x10u);
  EXPECT_FALSE(GetMapSymbolValue(map, "_nothing", v));
  SectionInfo s;
  ASSERT_TRUE(GetMapSectionInfo(map, "ramcode", s));
  EXPECT_EQ(s.origaddr, 0x2000u);
  EXPECT_EQ(s.origlen, 0x2a8u);
  EXPECT_EQ(s.addr, 0x8123u);
  ASSERT_TRUE(GetMapSectionInfo(map, "longsectionname", s));
  EXPECT_EQ(s.origaddr, 0x3000u);
  EXPECT_EQ(s.addr, 0x9000u);
  // A mere prefix of a section name must not match.
  EXPECT_FALSE(GetMapSectionInfo(map, "ramcod", s));
}

TEST(PackerLzma, StreamFormAndFailures) {
  std::vector<uint8_t> src(5000);
  // The values repeat every 13 bytes, so the data compresses well.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 7) % 13);
  std::vector<uint8_t> enc(src.size() + 64);
  size_t count = 0;
  ASSERT_EQ(LzmaCompressBuffer(enc.data(), enc.size(), count, src.data(), src.size()), kLzmaOk);
  // The 13-byte LZMA header: the properties byte, the dictionary size 0x00010000 in little-endian
  // order, then the unpacked length in eight bytes, where 0x1388 is 5000.
  const uint8_t head[] = {0x5D, 0x00, 0x00, 0x01, 0x00, 0x88, 0x13, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(enc.data(), head, 13), 0);
  std::vector<uint8_t> dec(src.size());
  size_t produced = 0;
  ASSERT_EQ(LzmaDecompressBuffer(enc.data(), count, dec.data(), dec.size(), produced), kLzmaOk);
  EXPECT_EQ(produced, src.size());
  EXPECT_EQ(dec, src);
  // Twelve bytes is one short of the header, which is reported as end of input rather than as bad
  // data.
  EXPECT_EQ(LzmaDecompressBuffer(enc.data(), 12, dec.data(), dec.size(), produced), kLzmaInputEof);
  EXPECT_NE(LzmaDecompressBuffer(enc.data(), count, dec.data(), 100, produced), kLzmaOk);  // does not fit
  EXPECT_NE(LzmaDecompressBuffer(enc.data(), count / 2, dec.data(), dec.size(), produced), kLzmaOk);
  // The header's dictionary size: a large one decodes the same, one past the
  // memory limit is refused, a bad properties byte is still a data error.
  std::vector<uint8_t> big = enc;
  support::store_u32(big.data() + 1, 64u << 20);
  // Clearing the buffer makes the comparison below prove a fresh decode, not bytes left by an
  // earlier call.
  std::fill(dec.begin(), dec.end(), 0);
  ASSERT_EQ(LzmaDecompressBuffer(big.data(), count, dec.data(), dec.size(), produced), kLzmaOk);
  EXPECT_EQ(dec, src);
  support::store_u32(big.data() + 1, UINT32_MAX);
  EXPECT_EQ(LzmaDecompressBuffer(big.data(), count, dec.data(), dec.size(), produced), kLzmaMemError);
  // The oversized dictionary is still in place, so getting a data error here shows that the
  // properties byte is judged before the memory limit.
  big[0] = 0xFF;
  EXPECT_EQ(LzmaDecompressBuffer(big.data(), count, dec.data(), dec.size(), produced), kLzmaDataError);
  size_t small = 0;
  // After the 13-byte header only 7 bytes of room remain, too few for the packed data.
  EXPECT_EQ(LzmaCompressBuffer(enc.data(), 20, small, src.data(), src.size()), kLzmaWriteError);
}

TEST(PackerRecords, PartitionTableBytes) {
  PartitionTable t;
  // An empty table still has a full 20-byte head.
  EXPECT_EQ(t.encode_head(), (Bytes{0x60, 0x54, 0x54, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  PartitionRow r;
  r.address = 0x00800000;
  r.length = 0x1000;
  r.attribute = 1;
  r.valid = 1;
  r.reserved[0] = 2;
  r.reserved[1] = 3;
  t.rows.push_back(r);
  // A row takes 12 bytes: address and length as little-endian words, then attribute, valid and the
  // two reserved bytes.
  EXPECT_EQ(t.encode_rows(), (Bytes{0x00, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03}));
}

// Addresses in the layout are macro names looked up in the header, while the ram and cust rows
// take their windows from the PsramBlock whose imgtype fits the chip.
TEST(PackerLayout, RowsFromModulesAndWindows) {
  std::string dir = packer_test::TempDir();
  std::string header = packer_test::WriteText(dir + "/m.h", "#define PT_ADDR 0x1000\n#define PT_SIZE 0x100\n"
                                                            "#define A_ADDR 0x8000\n#define A_LEN 0x400\n");
  PsramBlock ab;
  ab.imgtype = "ABC";
  ab.psramNCstartAddr = 0x6000;
  ab.psramNCendAddr = 0x8000;
  ab.msmbNCstartAddr = 0x100;
  ab.msmbNCendAddr = 0x180;
  // Each call overwrites the same l.json, so a layout is valid only until the next one is written.
  auto layout = [&](const std::string& body) { return packer_test::WriteText(dir + "/l.json", body); };
  std::shared_ptr<PartitionTable> t;
  ASSERT_TRUE(LoadMemLayoutJson({header},
                                layout(R"({"loadAddr":"PT_ADDR","loadSize":"PT_SIZE",
      "cust":[{"chip":"AB","type":"msmbncaddr","attribute":1,"valid":1,"rsvd":[0,0]}],
      "ram":[{"chip":"AB","type":"psramncaddr","attribute":2,"valid":0,"rsvd":[1,2,3]},
             {"chip":"ABCD","type":"psramncaddr","attribute":2,"valid":0,"rsvd":[1,2]}],
      "module":[{"address":"A_ADDR","length":"A_LEN","attribute":511,"valid":1,"rsvd":[4,5]}]})"),
                                t, {ab}));
  // Chip AB fits imgtype ABC but ABCD does not, which leaves one row from each list. They come out
  // as module, ram, cust, whatever their order in the JSON.
  ASSERT_EQ(t->count, 3u);
  EXPECT_EQ(t->loadAddr, 0x1000u);
  EXPECT_EQ(t->rows[0].address, 0x8000u);
  // The attribute is one byte wide, so 511 is stored as 0xFF.
  EXPECT_EQ(t->rows[0].attribute, 0xFF);
  EXPECT_EQ(t->rows[1].address, 0x6000u);
  // Lengths are end minus start: 0x8000 - 0x6000 here, and 0x180 - 0x100 for the cust row.
  EXPECT_EQ(t->rows[1].length, 0x2000u);
  EXPECT_EQ(t->rows[2].length, 0x80u);
  // Besides broken JSON, these cover an unknown macro, a type in the wrong case, a reserved list
  // with fewer than two entries and a number where a macro name is required. 9223372036854775808
  // is exactly one past the int64_t maximum.
  for (const char* bad : {"", "{nope", R"({"loadAddr":"NOPE","loadSize":"PT_SIZE"})",
                          R"({"loadAddr":"PT_ADDR","loadSize":"PT_SIZE","ram":[{"chip":"A","type":"PSRAMNCADDR","attribute":1,"valid":1,"rsvd":[0,0]}]})",
                          R"({"loadAddr":"PT_ADDR","loadSize":"PT_SIZE","module":[{"address":"A_ADDR","length":"A_LEN","attribute":1,"valid":1,"rsvd":[0]}]})",
                          R"({"loadAddr":7,"loadSize":"PT_SIZE"})",
                          // numbers beyond an int64_t
                          R"({"loadAddr":"PT_ADDR","loadSize":"PT_SIZE","module":[{"address":"A_ADDR","length":"A_LEN","attribute":1e19,"valid":1,"rsvd":[0,0]}]})",
                          R"({"loadAddr":"PT_ADDR","loadSize":"PT_SIZE","module":[{"address":"A_ADDR","length":"A_LEN","attribute":1,"valid":-1e300,"rsvd":[0,0]}]})",
                          R"({"loadAddr":"PT_ADDR","loadSize":"PT_SIZE","cust":[{"chip":"AB","type":"msmbncaddr","attribute":1,"valid":1,"rsvd":[0,9223372036854775808]}]})",
                          R"({"loadAddr":"PT_ADDR","loadSize":"PT_SIZE","module":[{"address":"A_ADDR","length":"A_LEN","attribute":1,"valid":1,"rsvd":[1e999,0]}]})"}) {
    EXPECT_FALSE(LoadMemLayoutJson({header}, layout(bad), t, {ab})) << bad;
  }
}

TEST(PackerCompress, SectionContinuity) {
  ZipArgs a;
  a.flashxipEnding = 0x100;
  auto sect = [](uint32_t addr, uint32_t len) {
    SectionInfo s;
    s.addr = addr;
    s.origlen = len;
    return s;
  };
  // Order does not matter and empty sections are skipped: 0x100 + 0x80 meets 0x180, and the stray
  // 0x999 has no length.
  EXPECT_TRUE(CheckSectionContinuity(a, {sect(0x180, 0x20), sect(0x100, 0x80), sect(0x999, 0)}));
  // The first section must start exactly at flashxipEnding; here 4 bytes are left open.
  EXPECT_FALSE(CheckSectionContinuity(a, {sect(0x104, 0x80)}));
  // The first section ends at 0x180, so one starting at 0x170 overlaps it.
  EXPECT_FALSE(CheckSectionContinuity(a, {sect(0x100, 0x80), sect(0x170, 0x20)}));
}

}  // namespace

// Whole-file reads take regular files only: a device never ends.
TEST(PackerFiles, WholeFileReadsRegularFilesOnly) {
  Bytes data;
  // Cleared so that the first check cannot pass on a value left by earlier code. Each errno is
  // read straight after its call, before another call can change it.
  errno = 0;
  EXPECT_FALSE(ReadWholeFile("/dev/zero", data));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(ReadWholeFile("/", data));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(ReadWholeFile("/nonexistent/brenko-input", data));
  EXPECT_EQ(errno, ENOENT);
}
