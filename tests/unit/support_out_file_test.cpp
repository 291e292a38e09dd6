#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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

// Each link on the way is judged where it stands: one of the host's own (in
// a folder no one else can change) is followed at any component, any other
// refuses the name, and nothing is written: not the file it leads to, not a
// new file in the folder it leads to. `other` marks a link made another
// user's, which takes root.
TEST_F(OutputFileTest, ALinkOnTheWayIsFollowedOnlyWhenNoOtherUserCanChangeIt) {
  constexpr uid_t kOtherUser = 1000;
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // (link, its text) under dir_
    std::vector<std::string> others;  // those of the links made another user's
    std::string shared;               // a folder made writable by all (not sticky)
    std::string named;                // the output name under dir_
    bool followed;
  };
  const std::vector<Row> rows = {
      {"the host's link at the name", {{"out.bin", "closed/victim"}}, {}, "", "out.bin", true},
      {"the host's link at a folder", {{"to", "closed"}}, {}, "", "to/victim", true},
      {"the host's links at every component",
       {{"a", "."}, {"a2", "closed"}, {"closed/v", "victim"}}, {}, "", "a/a2/v", true},
      {"a new file through the host's link at a folder", {{"to", "closed"}}, {}, "", "to/new.bin", true},
      {"the host's link in a folder others can write", {{"open/to", "../closed"}}, {}, "open", "open/to/victim", false},
      {"a second link in a chain another user's",
       {{"out.bin", "chain"}, {"chain", "closed/victim"}}, {"chain"}, "", "out.bin", false},
      {"a folder that is another user's link, a file in it",
       {{"att/sub", "../closed"}}, {"att/sub"}, "", "att/sub/victim", false},
      {"a folder that is another user's link, a new file", {{"att/sub", "../closed"}}, {"att/sub"}, "", "att/sub/new.bin",
       false},
  };
  const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
  for (const Row& row : rows) {
    if (!row.others.empty() && ::geteuid() != 0) continue;  // another user's link takes root
    fs::create_directories(dir_ / "closed");
    fs::create_directories(dir_ / "att");
    std::ofstream(dir_ / "closed" / "victim") << "older";
    fs::permissions(dir_ / "closed", fs::perms::owner_all);
    if (!row.shared.empty()) {
      fs::create_directories(dir_ / row.shared);
      ASSERT_EQ(::chmod((dir_ / row.shared).c_str(), 0777), 0);
    }
    for (const auto& [link, text] : row.links) fs::create_symlink(text, dir_ / link);
    for (const std::string& other : row.others) ASSERT_EQ(::lchown((dir_ / other).c_str(), kOtherUser, kOtherUser), 0);
    support::OutputFile f;
    const bool opened = f.open((dir_ / row.named).string());
    EXPECT_EQ(opened, row.followed) << row.name << ": " << f.error();
    if (opened) {
      ASSERT_TRUE(f.write(bytes) && f.close()) << row.name << ": " << f.error();
    }
    const bool made = fs::exists(dir_ / "closed" / "new.bin");
    EXPECT_EQ(made, row.followed && row.named.ends_with("new.bin")) << row.name;
    const std::string victim = read_all(dir_ / "closed" / "victim");
    EXPECT_EQ(victim, row.followed && !made ? "new" : "older") << row.name;
    for (const auto& [link, text] : row.links) EXPECT_TRUE(fs::is_symlink(dir_ / link)) << row.name;
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  }
}

// A name whose descriptor is closed when the file is opened is refused,
// whatever takes its number later; a device among the ports given is
// refused by its name and by a descriptor of it.
TEST_F(OutputFileTest, AClosedDescriptorOrAPortIsRefused) {
  const int port = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int free_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(port, 0);
  ASSERT_GE(free_fd, 0);
  ::close(free_fd);
  struct stat st {};
  ASSERT_EQ(::fstat(port, &st), 0);
  const std::vector<dev_t> ports = {st.st_rdev};
  struct Row {
    const char* name;
    std::string path;
    std::vector<dev_t> ports;
    bool opened;
  };
  const std::string port_fd = std::to_string(port);
  for (const Row& row : {Row{"a closed descriptor", "/dev/fd/" + std::to_string(free_fd),
                             {}, false},
                         Row{"the port's device", "/dev/null", ports, false},
                         Row{"a descriptor of the port", "/proc/self/fd/" + port_fd, ports, false},
                         Row{"the port's descriptor through /dev/fd", "/dev/fd/" + port_fd, ports, false},
                         Row{"a device that is no port", "/dev/null", {}, true},
                         Row{"a descriptor that is no port", "/dev/fd/" + port_fd, {}, true}}) {
    support::OutputFile f;
    EXPECT_EQ(f.open(row.path, row.ports), row.opened) << row.name << ": " << f.error();
  }
  ::close(port);
}

// A file this process holds open for writing is written in place: its
// inode stays, and the descriptor's later writes land in the file named.
TEST_F(OutputFileTest, AFileTheHostHoldsOpenForWritingKeepsItsInode) {
  const fs::path p = dir_ / "host.log";
  std::ofstream(p) << "earlier lines\n";
  const int log = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(log, 0);
  struct stat before {}, after {};
  ASSERT_EQ(::fstat(log, &before), 0);
  support::OutputFile f;
  ASSERT_TRUE(f.open(p.string())) << f.error();
  ASSERT_TRUE(f.write(std::vector<uint8_t>{'r', 'e', 'a', 'd'}) && f.close()) << f.error();
  ASSERT_EQ(::write(log, "later", 5), 5);
  ::close(log);
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_all(p), "readlater");
}

}  // namespace
