// A packer run putting its extraction in place: the information file is
// replaced where its name led when the run judged it, and only while the
// name holds the file judged; a run undone puts
// the old information file back with its owner, group and mode. The packer
// is a shell script; the staged check is the test's.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tessary.h"
#include "package/packer_run.h"

namespace {

namespace fs = std::filesystem;
using vantrel::Args;
using vantrel::Configuration;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A folder of the test's own in `base`, removed at the end.
struct Folder {
  explicit Folder(const std::string& base) {
    std::string tmpl = base + "/packer-run-XXXXXX";
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};

std::string listing(const fs::path& dir, const std::string& file) {
  return "{\"imagepath\": \"" + dir.string() + "/\", \"imageinfo\": [{\"name\": \"x\", \"file\": \"" + file +
         "\", \"type\": \"AP\", \"addr\": 0}]}";
}

// The packer (sh -c, its options after the script): the image `image`
// ("ap.bin") and an information file that lists it.
Args packer(const fs::path& dir, const fs::path& info, const std::string& image = "ap.bin") {
  const std::string script = "printf 'new image' > \"$1/" + image +
                             "\" && printf '{\"imagepath\": \"%s/\", \"imageinfo\": [{\"name\": \"ap\", "
                             "\"file\": \"" + image + "\", \"type\": \"AP\", \"addr\": 0}]}' \"$1\" > \"$3\"";
  Args a;
  a.tTransPara = std::make_shared<args::TransParaClass>();
  a.pkg_extract_exe = "/bin/sh";
  a.pkg_extract_para_list = std::vector<std::string>{"-c", script, "-dir", dir.string(), "-info", info.string()};
  return a;
}

TEST(PackerRun, ReplacesTheInformationFileItsNameLedToWhenJudged) {
  Folder root("/tmp");
  ASSERT_FALSE(root.path.empty());
  const fs::path ext = root.path / "fw", info = root.path / "pkg" / "imagedata.json";
  for (const char* d : {"fw", "pkg", "judged", "other"}) fs::create_directory(root.path / d);
  write(root.path / "judged" / "imagedata.json", listing(ext, "old.bin"));
  write(root.path / "other" / "imagedata.json", "another file");
  fs::create_symlink("../judged/imagedata.json", info);
  // After the judgement, before anything is put in place, the link leads elsewhere.
  const auto moved = [&](const Configuration&) {
    fs::remove(info);
    fs::create_symlink("../other/imagedata.json", info);
    return int64_t{0};
  };
  ASSERT_EQ(vantrel::PkgPackerRun(packer(ext, info), "PkgPreExtProc", moved), 0);
  EXPECT_EQ(read(root.path / "other" / "imagedata.json"), "another file");
  const std::string judged = read(root.path / "judged" / "imagedata.json");
  EXPECT_TRUE(judged.find("ap.bin") != std::string::npos && judged.find(ext.string() + "/") != std::string::npos)
      << judged;
  EXPECT_EQ(read(ext / "ap.bin"), "new image");
}

// A file put at the information file's name after the judgement was never
// judged: the run stops and leaves it, and nothing of the extraction stays.
TEST(PackerRun, ReplacesOnlyTheInformationFileItJudged) {
  Folder root("/tmp");
  ASSERT_FALSE(root.path.empty());
  const fs::path ext = root.path / "fw", info = root.path / "pkg" / "imagedata.json";
  for (const char* d : {"fw", "pkg"}) fs::create_directory(root.path / d);
  write(info, listing(ext, "old.bin"));
  write(root.path / "notes", "the operator's notes");
  const auto swapped = [&](const Configuration&) {
    fs::rename(root.path / "notes", info);
    return int64_t{0};
  };
  EXPECT_EQ(vantrel::PkgPackerRun(packer(ext, info), "PkgPreExtProc", swapped), tessary::PkgExtractErr);
  EXPECT_EQ(read(info), "the operator's notes");
  EXPECT_FALSE(fs::exists(fs::symlink_status(ext / "ap.bin")));
}

// A file put at an image's name after the judgement (nothing stood there,
// or the image an earlier run put there, to be replaced or taken away) was
// never judged: the run stops and leaves it, and puts nothing in place.
TEST(PackerRun, ReplacesOrTakesAwayOnlyTheImagesItJudged) {
  struct Row {
    const char* name;
    const char* earlier;  // the image an earlier run put in place, if any
    const char* image;    // this run's image
    const char* swapped;  // the name the operator's notes are renamed to
  };
  const Row rows[] = {
      {"a new image's free name", nullptr, "ap.bin", "ap.bin"},
      {"the earlier run's image replaced", "ap.bin", "ap.bin", "ap.bin"},
      {"the earlier run's image taken away", "old.bin", "ap.bin", "old.bin"},
  };
  for (const Row& row : rows) {
    Folder root("/tmp");
    ASSERT_FALSE(root.path.empty());
    const fs::path ext = root.path / "fw", info = root.path / "pkg" / "imagedata.json";
    for (const char* d : {"fw", "pkg"}) fs::create_directory(root.path / d);
    if (row.earlier) {
      ASSERT_EQ(vantrel::PkgPackerRun(packer(ext, info, row.earlier), "PkgPreExtProc", {}), 0) << row.name;
    }
    const std::string listed = read(info);
    write(root.path / "notes", "the operator's notes");
    const auto swapped = [&](const Configuration&) {
      fs::rename(root.path / "notes", ext / row.swapped);
      return int64_t{0};
    };
    EXPECT_EQ(vantrel::PkgPackerRun(packer(ext, info, row.image), "PkgPreExtProc", swapped), tessary::PkgExtractErr)
        << row.name;
    EXPECT_EQ(read(ext / row.swapped), "the operator's notes") << row.name;
    EXPECT_EQ(read(info), listed) << row.name;
    if (std::string(row.image) != row.swapped) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(ext / row.image))) << row.name;
    }
  }
}

// The extraction folder is the folder its name leads to, a ".." after a link
// taken where the link led: made there (nothing at the text's folder), and
// an earlier run's images are taken away when their listing names that
// folder, by whatever name, and only then.
TEST(PackerRun, TheExtractionFolderIsWhereItsNameLeads) {
  struct Run {
    const char* dir;
    const char* image;
  };
  struct Row {
    const char* name;
    std::vector<Run> runs;
    std::vector<const char*> stand, gone;
  };
  const Row rows[] = {
      {"one folder by two names",
       {{"site/lnk/../fw", "old.bin"}, {"other/fw", "ap.bin"}},
       {"other/fw/ap.bin"},
       {"site/fw", "other/fw/old.bin"}},
      {"two folders of one text",
       {{"site/fw", "old.bin"}, {"site/lnk/../fw", "old.bin"}, {"site/fw", "ap.bin"}},
       {"site/fw/old.bin", "site/fw/ap.bin", "other/fw/old.bin"},
       {}},
  };
  for (const Row& row : rows) {
    Folder root("/tmp");
    ASSERT_FALSE(root.path.empty());
    for (const char* d : {"site", "other", "other/sub", "pkg"}) fs::create_directory(root.path / d);
    fs::create_symlink(root.path / "other" / "sub", root.path / "site" / "lnk");
    const fs::path info = root.path / "pkg" / "imagedata.json";
    for (const Run& run : row.runs)
      ASSERT_EQ(vantrel::PkgPackerRun(packer(root.path / run.dir, info, run.image), "PkgPreExtProc", {}), 0)
          << row.name << ": " << run.dir;
    for (const char* p : row.stand) EXPECT_EQ(read(root.path / p), "new image") << row.name << ": " << p;
    for (const char* p : row.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(root.path / p))) << row.name << ": " << p;
  }
}

// Where the old information file lies: beside the extraction, or on
// another file system (its old file kept as a copy, put back as one).
struct UndoCase {
  const char* name;
  const char* base;
};

void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }

class PackerRunUndo : public testing::TestWithParam<UndoCase> {};

TEST_P(PackerRunUndo, PutsTheOldInformationFileBackWithItsOwnerGroupAndMode) {
  Folder root("/tmp"), elsewhere(GetParam().base);
  ASSERT_FALSE(root.path.empty());
  if (elsewhere.path.empty()) GTEST_SKIP() << GetParam().base << " cannot be written";
  struct stat a {}, b {};
  ASSERT_EQ(::stat(root.path.c_str(), &a), 0);
  ASSERT_EQ(::stat(elsewhere.path.c_str(), &b), 0);
  if (GetParam().base != std::string("/tmp") && a.st_dev == b.st_dev) GTEST_SKIP() << "one file system";
  const fs::path ext = root.path / "fw", info = elsewhere.path / "imagedata.json";
  fs::create_directory(ext);
  write(ext / "old.bin", "old image");
  const std::string old = listing(ext, "old.bin");
  write(info, old);
  const uid_t owner = ::geteuid() == 0 ? 1000 : ::geteuid();
  const gid_t group = ::geteuid() == 0 ? 1000 : ::getegid();
  ASSERT_EQ(::chown(info.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(info.c_str(), 0640), 0);
  // The old image the new listing drops is gone before the run takes it
  // away: the run fails after the information file was replaced.
  const auto gone = [&](const Configuration&) {
    fs::remove(ext / "old.bin");
    return int64_t{0};
  };
  EXPECT_EQ(vantrel::PkgPackerRun(packer(ext, info), "PkgPreExtProc", gone), tessary::PkgExtractErr);
  struct stat st {};
  ASSERT_EQ(::lstat(info.c_str(), &st), 0);
  EXPECT_EQ(read(info), old);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(ext / "ap.bin")));
}

INSTANTIATE_TEST_SUITE_P(Where, PackerRunUndo,
                         testing::Values(UndoCase{"BesideTheExtraction", "/tmp"},
                                         UndoCase{"OnAnotherFileSystem", "/dev/shm"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
