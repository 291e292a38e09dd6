#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/out_file.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/outfile-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A file that got every byte is in place whole; an older one is replaced.
TEST_F(OutputFileTest, AGoodCloseLeavesTheWholeFile) {
  const fs::path p = dir_ / "out.bin";
  std::ofstream(p) << "older";
  support::OutputFile f;
  ASSERT_TRUE(f.open(p.string()));
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  ASSERT_TRUE(f.write(bytes));
  EXPECT_EQ(read_all(p), "older");  // in place only at the close
  ASSERT_TRUE(f.close());
  EXPECT_EQ(read_all(p), std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Every way a file does not get its bytes is a failed close and no crash:
// never opened, an open that failed, a device that takes nothing, a second close.
TEST_F(OutputFileTest, ACloseWithoutTheBytesFails) {
  const std::vector<uint8_t> bytes(64, 0x5a);
  {
    support::OutputFile never;
    EXPECT_FALSE(never.close());
  }
  {
    support::OutputFile missing;
    EXPECT_FALSE(missing.open((dir_ / "no" / "such" / "out.bin").string()));
    EXPECT_FALSE(missing.write(bytes));
    EXPECT_FALSE(missing.close());
    EXPECT_FALSE(missing.error().empty());
  }
  {
    support::OutputFile full;
    ASSERT_TRUE(full.open("/dev/full"));
    EXPECT_FALSE(full.write(bytes) && full.close());
    EXPECT_FALSE(full.close());
  }
  {
    const fs::path p = dir_ / "twice.bin";
    support::OutputFile twice;
    ASSERT_TRUE(twice.open(p.string()));
    ASSERT_TRUE(twice.write(bytes));
    ASSERT_TRUE(twice.close());
    EXPECT_FALSE(twice.close());
    EXPECT_EQ(fs::file_size(p), bytes.size());
  }
}

}  // namespace
