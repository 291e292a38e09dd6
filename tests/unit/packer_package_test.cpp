/*
 * Checks the package writer and the steps around it by building real files in a temporary
 * directory and reading them back. WriteBinPkg joins a header, optional parameter and partition
 * blocks, and one record before each image; the tests decode the result at computed offsets. Other
 * tests cover when input files are deleted, how a partition table is padded to its load size, and
 * how section listings and startup code are found. Deletion is the step to watch: it may happen
 * only once the whole package has been written.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "packer/package.h"
#include "packer/toolchain.h"
#include "packer_test_util.h"
#include "support/files.h"

namespace {

using namespace brenko;

// Offset and size are left unset because the writer fills them in from the files; the layout test
// reads both back.
PkgImageRecord Record(const std::string& name) {
  PkgImageRecord r;
  r.name = name;
  r.addr = 0x1000;
  r.flashsize = 0x2000;
  r.hash = std::string(64, 'A');
  r.type = "AP";
  return r;
}

TEST(PackageWriter, LayoutOfHeaderBlocksAndRecords) {
  std::string dir = packer_test::TempDir();
  // One file is exactly 64 KiB and the other a byte longer, so the second has a last byte beyond
  // that boundary.
  std::string a = packer_test::WriteText(dir + "/a.bin", std::string(65536, 'a'));
  std::string b = packer_test::WriteText(dir + "/b.bin", std::string(65537, 'b'));
  PkgDescription d;
  d.param_count = 1;
  d.param_size = 140;
  d.sec_boot = 7;
  d.params.assign(140, 0x11);
  auto table = std::make_shared<PartitionTable>();
  table->rows.resize(2);
  table->count = 2;
  // Neither sub nor sub/dir exists yet, so the writer has to create them.
  std::string out = dir + "/sub/dir/p.binpkg";
  ASSERT_TRUE(WriteBinPkg({a, b}, out, {Record("a"), Record("b")}, d, table, false));
  Bytes pkg = support::read_file(out, 1 << 20);
  // The 52-byte header, the 140 parameter bytes, the 20-byte table head and two 12-byte rows put
  // the first record at 236.
  const size_t first = 52 + 140 + 20 + 24;
  ASSERT_EQ(pkg.size(), first + 364 + 65536 + 364 + 65537);
  BinPkgHeader h = BinPkgHeader::decode(pkg.data());
  EXPECT_EQ(h.version, "112");
  EXPECT_EQ(h.magic, kPkgMagic);
  EXPECT_EQ(h.image_count, 2u);
  EXPECT_EQ(h.sec_boot, 7u);
  PkgImageRecord r1 = PkgImageRecord::decode(pkg.data() + first);
  // An offset points at the image's record, not its data; the data starts 364 bytes later. The
  // second record is thus at 236 + 364 + 65536 = 66136.
  EXPECT_EQ(r1.offset, first);
  EXPECT_EQ(r1.size, 65536u);
  PkgImageRecord r2 = PkgImageRecord::decode(pkg.data() + r1.offset + 364 + r1.size);
  EXPECT_EQ(r2.name, "b");
  EXPECT_EQ(r2.offset, first + 364 + 65536);
  // The final byte of the longer file, which shows that it was copied to its end.
  EXPECT_EQ(pkg[r2.offset + 364 + 65536], 'b');
  EXPECT_TRUE(support::path_exists(a));

  // Counts without a block: the header keeps them, no block is written.
  PkgDescription d2;
  d2.param_count = 3;
  ASSERT_TRUE(WriteBinPkg({}, out, {}, d2, nullptr, false));
  Bytes empty = support::read_file(out, 1 << 20);
  ASSERT_EQ(empty.size(), 52u);
  // Without a partition table the version is 111; with one it was 112.
  EXPECT_EQ(BinPkgHeader::decode(empty.data()).version, "111");
  EXPECT_EQ(BinPkgHeader::decode(empty.data()).param_count, 3);
}

TEST(PackageWriter, InputsGoOnlyWithACompletePackage) {
  std::string dir = packer_test::TempDir();
  std::string a = packer_test::WriteText(dir + "/a.bin", "aaaa");
  std::string b = packer_test::WriteText(dir + "/b.bin", "bbbb");
  std::string e = packer_test::WriteText(dir + "/e.bin", "");
  PkgDescription d;
  // The empty third file makes the whole call fail, and the two good inputs must survive although
  // deletion was requested.
  EXPECT_FALSE(WriteBinPkg({a, b, e}, dir + "/p.binpkg", {Record("a"), Record("b"), Record("e")}, d, nullptr, true));
  EXPECT_TRUE(support::path_exists(a) && support::path_exists(b) && support::path_exists(e));
  // The refusal must come before the output is opened for writing, since that would destroy the
  // input; the content check below confirms it.
  EXPECT_FALSE(WriteBinPkg({a}, a, {Record("a")}, d, nullptr, true));  // output equal to an input
  EXPECT_EQ(support::read_text_file(a, 1 << 20), "aaaa");
  ASSERT_TRUE(WriteBinPkg({a, b}, dir + "/p.binpkg", {Record("a"), Record("b")}, d, nullptr, true));
  EXPECT_FALSE(support::path_exists(a) || support::path_exists(b));
}

TEST(PackageWriter, PartitionFileForm) {
  PartitionTable t;
  t.loadSize = 16 + 12 + 6;  // not a multiple of 4 past the rows: overshoots by 2
  t.rows.resize(1);
  t.rows[0].address = 0x800000;
  Bytes f = BuildPartitionFile(t);
  // The 16 + 12 bytes give 28, and filler is added four bytes at a time until 34 is covered: 32,
  // then 36.
  ASSERT_EQ(f.size(), 36u);
  EXPECT_EQ(support::load_u16(f.data() + 2), 12);
  // The filler is 0xFF, not zero.
  EXPECT_EQ(f[35], 0xFF);
  // A damaged load size is refused, not built: 2 GiB, and one that wrapped a 32-bit count.
  for (uint32_t size : {0x80001002u, 0xFFFFFFFEu}) {
    t.loadSize = size;
    EXPECT_THROW(BuildPartitionFile(t), std::runtime_error) << size;
  }
}

TEST(SectionListing, BinaryImagesUseTheirListingFile) {
  std::string dir = packer_test::TempDir();
  std::vector<SectionSizeEntry> list;
  // For a .bin file the sizes come from a .size file of the same base name, so the same call
  // succeeds once that file is written below.
  EXPECT_FALSE(GetSectionSizes(dir + "/image.bin", list));  // image.size is missing
  EXPECT_FALSE(GetSectionSizes(dir + "/image.BIN", list));  // only the lower-case extensions
  packer_test::WriteText(dir + "/image.size",
                         "Sections:\nIdx Name          Size      VMA       LMA       File off  Algn\n"
                         "  0 .text         00000100  00800000  00800000  00001000  2**2\n"
                         "                  CONTENTS, ALLOC, LOAD, READONLY, CODE\n");
  ASSERT_TRUE(GetSectionSizes(dir + "/image.bin", list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].size(), 0x100u);
}

// The command's standard output becomes the listing that is searched, so echo can stand in for a
// disassembler. A command that fails is refused as well.
TEST(StartupCheck, ListingMustNameAStartupRoutine) {
  std::string dir = packer_test::TempDir();
  std::string listing = dir + "/l.txt";
  EXPECT_TRUE(CheckStartupCode({"echo", "00000010 <Reset_Handler>:"}, listing, true));
  // The listing is temporary here and is gone after success and, as the last check shows, after
  // failure too.
  EXPECT_FALSE(support::path_exists(listing));
  EXPECT_FALSE(CheckStartupCode({"echo", "00000010 <main>:"}, listing, true));
  EXPECT_FALSE(CheckStartupCode({"false"}, listing, true));
  EXPECT_FALSE(support::path_exists(listing));
}

}  // namespace
