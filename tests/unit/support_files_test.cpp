// Byte helpers, digests (against sha256sum/sha224sum) and the file writers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "helpers/host_python.h"
#include "support/bytes.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/hex.h"

using namespace support;

namespace {
std::string run(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

// A read that waits on a pipe or reads a device without end never returns:
// the run ends with a message after `seconds` instead of hanging.
class Deadline {
 public:
  explicit Deadline(unsigned seconds) {
    std::signal(SIGALRM, [](int) {
      static const char msg[] = "a read of a pipe or a device did not return: refused too late or never\n";
      (void)!::write(2, msg, sizeof msg - 1);
      ::_exit(1);
    });
    ::alarm(seconds);
  }
  ~Deadline() { ::alarm(0); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};
}  // namespace

TEST(Bytes, LittleEndianRoundTripAndBounds) {
  ByteWriter w;
  w.u8(1).u16(0x0302).u24(0x060504).u32(0x0a090807).u64(0x1211100f0e0d0c0bULL).fixed(to_bytes("ab"), 4);
  EXPECT_EQ(to_hex(w.data()), "0102030405060708090a0b0c0d0e0f1011126162" "0000");
  ByteReader r(w.data());
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.u16(), 0x0302);
  EXPECT_EQ(r.u24(), 0x060504u);
  EXPECT_EQ(r.u32(), 0x0a090807u);
  EXPECT_EQ(r.u64(), 0x1211100f0e0d0c0bULL);
  EXPECT_EQ(r.remaining(), 4u);
  EXPECT_THROW(r.u64(), ValueError);
  EXPECT_EQ(r.pos(), 18u);  // a failed read consumes nothing
}

TEST(Hex, RoundTripAndErrors) {
  EXPECT_EQ(from_hex("00fFa5"), (Bytes{0, 0xff, 0xa5}));
  EXPECT_EQ(to_hex_spaced(Bytes{1, 0xab}), "01 ab");
  EXPECT_THROW(from_hex("abc"), ValueError);
  EXPECT_THROW(from_hex("zz"), ValueError);
}

TEST(Digest, MatchesCoreutils) {
  std::string dir = testing_host::make_temp_dir();
  Bytes data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  std::string path = dir + "/d.bin";
  write_file(path, data);
  EXPECT_EQ(to_hex(sha256(data)), run("sha256sum " + path).substr(0, 64));
  EXPECT_EQ(to_hex(sha224(data)), run("sha224sum " + path).substr(0, 56));
  EXPECT_EQ(digest_file(DigestAlg::Sha256, path), sha256(data));
  EXPECT_EQ(to_hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Files, AtomicWriteExclusiveCreateAndErrors) {
  std::string dir = testing_host::make_temp_dir();
  std::string p = dir + "/f";
  write_file_atomic(p, to_bytes("one"));
  write_file_atomic(p, to_bytes("two"), 0600);
  EXPECT_EQ(read_text_file(p, 1 << 20), "two");
  struct stat st {};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  try {
    create_exclusive(p, to_bytes("three"));
    FAIL() << "existing file overwritten";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number, EEXIST);
  }
  EXPECT_EQ(read_text_file(p, 1 << 20), "two");
  create_exclusive(dir + "/g", to_bytes("key"));
  ::stat((dir + "/g").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_THROW(read_file(dir + "/missing", 1 << 20), OSError);
  EXPECT_THROW(read_file(dir, 1 << 20), OSError);
  EXPECT_THROW(write_file_atomic(dir + "/no/such/dir", to_bytes("x")), OSError);
  EXPECT_TRUE(is_directory(dir));
  EXPECT_TRUE(is_regular_file(p));
  EXPECT_EQ(file_size(p), 3u);
}

TEST(Files, AWriteThatCannotBePutInPlaceLeavesNoTemporaryFile) {
  // The rename onto a folder fails: nothing of the write stays beside it.
  const std::string dir = testing_host::make_temp_dir();
  ASSERT_EQ(::mkdir((dir + "/taken").c_str(), 0755), 0);
  write_file(dir + "/taken/inside", to_bytes("kept"));
  const std::string listing = run("ls -A " + dir + " " + dir + "/taken");
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"write_file_atomic", [&] { write_file_atomic(dir + "/taken", to_bytes("x")); }},
      {"replace_file", [&] { replace_file(dir + "/taken", to_bytes("x")); }},
      {"replace_file with a folder for its temporary", [&] { replace_file(dir + "/taken", to_bytes("x"), 0644,
                                                                           AtLink::ReplaceName, dir + "/taken"); }},
      {"replace_file_copy", [&] { replace_file_copy(dir + "/taken", dir + "/taken/inside"); }},
      {"a failing fill", [&] { replace_file(dir + "/new", [](int, const std::string&) { throw OSError(EIO, "fill"); }); }},
  };
  for (const auto& [what, write] : writes) {
    EXPECT_THROW(write(), OSError) << what;
    EXPECT_EQ(run("ls -A " + dir + " " + dir + "/taken"), listing) << what;
  }
  EXPECT_EQ(read_text_file(dir + "/taken/inside", 1 << 20), "kept");
}

// A log opened for appending is walked as every name is: a link of the host's
// (in a folder no one else can change) is followed at any component, another
// user's refuses the name and nothing is written or made; a descriptor name
// is the host's own descriptor. `other` rows make a link another user's,
// which takes root.
TEST(Files, AnAppendedLogFollowsOnlyLinksNoOtherUserCanChange) {
  constexpr uid_t kOtherUser = 1000;
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // (link, its text) under the folder
    bool other;                                              // the last link made another user's
    std::string named;
    std::string victim;  // what closed/victim holds after one appended line
  };
  const std::vector<Row> rows = {
      {"a new log", {}, false, "new.log", "older"},
      {"the host's link at the name", {{"log", "closed/victim"}}, false, "log", "older+"},
      {"the host's link at a folder", {{"to", "closed"}}, false, "to/victim", "older+"},
      {"the host's descriptor of the file", {}, false, "", "older+"},
      {"another user's link at the name", {{"log", "closed/victim"}}, true, "log", "older"},
      {"another user's link at a folder", {{"att", "closed"}}, true, "att/victim", "older"},
      {"a new log through another user's link at a folder", {{"att", "closed"}}, true, "att/new.log", "older"},
  };
  for (const Row& row : rows) {
    if (row.other && ::geteuid() != 0) continue;
    const std::string dir = testing_host::make_temp_dir();
    ASSERT_EQ(::mkdir((dir + "/closed").c_str(), 0700), 0);
    write_file(dir + "/closed/victim", to_bytes("older"));
    for (const auto& [link, text] : row.links) ASSERT_EQ(::symlink(text.c_str(), (dir + "/" + link).c_str()), 0);
    if (row.other) {
      ASSERT_EQ(::lchown((dir + "/" + row.links.back().first).c_str(), kOtherUser, kOtherUser), 0);
    }
    Fd held(::open((dir + "/closed/victim").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_GE(held.get(), 0);
    const std::string named = row.named.empty() ? "/proc/self/fd/" + std::to_string(held.get()) : dir + "/" + row.named;
    try {
      Fd log = open_append(named);
      EXPECT_FALSE(row.other) << row.name;
      write_all(log.get(), to_bytes("+"), named);
    } catch (const OSError& e) {
      EXPECT_TRUE(row.other) << row.name << ": " << e.what();
      EXPECT_EQ(e.error_number, EACCES) << row.name;
    }
    EXPECT_EQ(read_text_file(dir + "/closed/victim", 1 << 20), row.victim) << row.name;
    EXPECT_FALSE(path_exists(dir + "/closed/new.log")) << row.name;
    if (row.named == "new.log") {
      EXPECT_EQ(read_text_file(dir + "/new.log", 1 << 20), "+");
    }
    for (const auto& [link, text] : row.links) EXPECT_TRUE(name_exists(dir + "/" + link)) << row.name;
  }
}

TEST(Files, ASweepTakesOnlyTemporariesNoWriterHolds) {
  const std::string dir = testing_host::make_temp_dir();
  write_file(dir + "/.left.bin.rpl-k1ll3d", to_bytes("left by a killed writer"));
  write_file(dir + "/.img.bin.rpl-x", to_bytes("no temporary name"));
  write_file(dir + "/calib.bin.rpl-backup", to_bytes("no temporary name: no leading dot"));
  PendingReplacement live(dir + "/img.bin", AtLink::ReplaceName, dir);
  const std::vector<std::string> removed = sweep_replacement_temps(dir);
  EXPECT_EQ(removed, std::vector<std::string>{dir + "/.left.bin.rpl-k1ll3d"});
  EXPECT_TRUE(is_regular_file(live.tmp())) << "a live writer's temporary stays";
  EXPECT_TRUE(is_regular_file(dir + "/.img.bin.rpl-x"));
  EXPECT_TRUE(is_regular_file(dir + "/calib.bin.rpl-backup"));
  live.commit();
  EXPECT_TRUE(is_regular_file(dir + "/img.bin"));
}

TEST(Files, WholeFileReadsTakeRegularFilesUpToTheirSize) {
  const Deadline deadline(20);
  std::string dir = testing_host::make_temp_dir();
  std::string p = dir + "/sub/f";
  ::mkdir((dir + "/sub").c_str(), 0700);
  write_file(p, to_bytes("0123456789"));
  // '\\' is a separator as well, for every helper alike.
  std::string backslashed = dir + "\\sub\\f";
  EXPECT_TRUE(path_exists(backslashed));
  EXPECT_TRUE(is_regular_file(backslashed));
  EXPECT_EQ(read_text_file(backslashed, 1 << 20), "0123456789");
  EXPECT_EQ(to_hex(read_file(p, 4)), to_hex(to_bytes("0123")));
  EXPECT_EQ(digest_file(DigestAlg::Sha256, backslashed), sha256(to_bytes("0123456789")));

  // Devices and pipes have no end to read to: refused, not read.
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& odd : {std::string("/dev/zero"), fifo}) {
    EXPECT_THROW(read_file(odd, 1 << 20), OSError) << odd;
    EXPECT_THROW(digest_file(DigestAlg::Sha256, odd), OSError) << odd;
  }
}

// Whatever stands at the path, a bounded read answers at once: a pipe with no
// writer, a device or a folder is refused, a file over the cap is refused
// before anything is allocated, a file at the cap is read.
TEST(Files, BoundedReadsRefuseAtOnceWhatIsNoRegularFileOrTooLarge) {
  const Deadline deadline(20);
  std::string dir = testing_host::make_temp_dir();
  constexpr uint64_t cap = 4096;
  const std::string fifo = dir + "/fifo", under = dir + "/under", over = dir + "/over";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(under, Bytes(cap, 'a'));
  write_file(over, Bytes(cap + 1, 'a'));
  const struct {
    std::string path;
    int error;  // 0: read whole
  } cases[] = {
      {fifo, EINVAL}, {"/dev/zero", EINVAL}, {dir, EISDIR}, {over, EFBIG}, {under, 0}, {dir + "/none", ENOENT},
  };
  for (const auto& c : cases) {
    const std::function<size_t()> readers[] = {
        [&] { return read_file_bounded(c.path, cap).size(); },
        [&] { return read_text_file(c.path, cap).size(); },
    };
    for (const auto& read : readers) {
      try {
        EXPECT_EQ(read(), cap) << c.path;
        EXPECT_EQ(c.error, 0) << c.path;
      } catch (const OSError& e) {
        EXPECT_EQ(e.error_number, c.error) << c.path;
      }
    }
    // Unbounded by size, yet never waiting on a pipe or reading a device.
    if (c.error != EFBIG) {
      try {
        uint64_t count = 0;
        digest_file(DigestAlg::Sha256, c.path, &count);
        EXPECT_EQ(c.error, 0) << c.path;
        EXPECT_EQ(count, cap) << c.path;
      } catch (const OSError& e) {
        EXPECT_EQ(e.error_number, c.error) << c.path;
      }
    }
  }
}

TEST(Files, AReplacementIsWholeAndKeepsLinksAndOtherNames) {
  std::string dir = testing_host::make_temp_dir();
  const std::string p = dir + "/image.bin", other = dir + "/golden.bin", link = dir + "/link.bin";
  write_file(p, to_bytes("old bytes"));
  ASSERT_EQ(::link(p.c_str(), other.c_str()), 0);
  ASSERT_EQ(::symlink("image.bin", link.c_str()), 0);
  struct stat before {}, after {};
  ::stat(p.c_str(), &before);
  // Through the link: the link stays, the file it names is replaced; while
  // the new bytes are written the target still holds the whole old file.
  replace_file(link, [&](int fd, const std::string& tmp) {
    EXPECT_EQ(read_text_file(p, 1 << 20), "old bytes");
    EXPECT_EQ(tmp.rfind(dir + "/", 0), 0u) << "the temporary file lies beside the target";
    const std::string half = "new ";
    ASSERT_EQ(::write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    EXPECT_EQ(read_text_file(p, 1 << 20), "old bytes");
    ASSERT_EQ(::write(fd, "bytes", 5), 5);
  });
  EXPECT_EQ(read_text_file(p, 1 << 20), "new bytes");
  EXPECT_EQ(read_text_file(other, 1 << 20), "old bytes");
  ::lstat(link.c_str(), &after);
  EXPECT_TRUE(S_ISLNK(after.st_mode));
  ::stat(p.c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino);

  // A failed fill leaves the target and no temporary file behind.
  EXPECT_THROW(replace_file(p, [](int, const std::string&) { throw OSError(EIO, "fill"); }), OSError);
  EXPECT_EQ(read_text_file(p, 1 << 20), "new bytes");
  EXPECT_EQ(run("ls -A " + dir), "golden.bin\nimage.bin\nlink.bin\n");

  // A copy from a file; a source that is no regular file is refused first.
  write_file(dir + "/src", to_bytes("copied"));
  replace_file_copy(p, dir + "/src");
  EXPECT_EQ(read_text_file(link, 1 << 20), "copied");
  EXPECT_THROW(replace_file_copy(p, dir), OSError);
  EXPECT_EQ(read_text_file(p, 1 << 20), "copied");
}

// Every writer's temporary fits the folder's longest name, and is cut at a
// character's start: a name of 255 bytes (two-byte characters) is written
// by each, and nothing but it stays.
TEST(Files, ANameOfTheLongestLengthIsReplaced) {
  const std::string dir = testing_host::make_temp_dir();
  std::string name = "a";
  while (name.size() < 255) name += "\xc3\xa9";
  const std::string p = dir + "/" + name, src = testing_host::make_temp_dir() + "/src";
  write_file(src, to_bytes("three"));
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"write_file_atomic", [&] { write_file_atomic(p, to_bytes("one")); }},
      {"replace_file", [&] { replace_file(p, to_bytes("two")); }},
      {"replace_file_copy", [&] { replace_file_copy(p, src); }},
  };
  for (const auto& [what, write] : writes) {
    EXPECT_NO_THROW(write()) << what;
    EXPECT_EQ(run("ls -A " + dir), name + "\n") << what;
  }
  EXPECT_EQ(read_text_file(p, 1 << 20), "three");
}
