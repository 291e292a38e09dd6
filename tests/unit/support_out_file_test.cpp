#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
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

// A name that changed between open and close keeps what was put there:
// the close fails and leaves no temporary file.
TEST_F(OutputFileTest, ACloseOntoANameThatChangedTouchesNothing) {
  struct Row {
    const char* name;
    bool older;  // a file at the name when it is opened
  };
  for (const Row& row : {Row{"a new name that got a file", false}, Row{"a file put in place of another", true}}) {
    const fs::path p = dir_ / "out.bin";
    if (row.older) std::ofstream(p) << "older";
    support::OutputFile f;
    ASSERT_TRUE(f.open(p.string())) << row.name;
    ASSERT_TRUE(f.write(std::vector<uint8_t>(16, 1))) << row.name;
    std::ofstream(dir_ / "put.bin") << "put there";
    fs::rename(dir_ / "put.bin", p);
    EXPECT_FALSE(f.close()) << row.name;
    EXPECT_EQ(read_all(p), "put there") << row.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << row.name;
    fs::remove(p);
  }
}

// What cannot be written as it stands is refused at open, and nothing is
// made: a link that leads nowhere, a folder behind a link, a descriptor the
// host opened only for reading.
TEST_F(OutputFileTest, ANameThatCannotBeWrittenAsItStandsIsRefusedAtOpen) {
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "nowhere.bin", dir_ / "dangling");
  fs::create_symlink(dir_ / "folder", dir_ / "to_folder");
  std::ofstream(dir_ / "read_only") << "older";
  const int reading = ::open((dir_ / "read_only").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  for (const std::string& name : {(dir_ / "dangling").string(), (dir_ / "to_folder").string(),
                                 "/proc/self/fd/" + std::to_string(reading)}) {
    support::OutputFile f;
    EXPECT_FALSE(f.open(name)) << name;
    EXPECT_FALSE(f.error().empty()) << name;
  }
  ::close(reading);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere.bin"));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
  EXPECT_EQ(read_all(dir_ / "read_only"), "older");
}

}  // namespace
