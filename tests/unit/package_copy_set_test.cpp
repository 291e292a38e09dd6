// A set of copies put in place together: each copy lands on its name only
// while the name holds what stood there when the copy was staged.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "package/run_record.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

// A file put at a name after its copy was staged (the operator's notes
// renamed there) was never judged: the set fails, the notes stay and every
// other name of the set holds what it held. A set that writes one name twice
// lands its last copy there.
TEST(CopySet, PutsACopyOnlyWhereItsNameHoldsWhatItFound) {
  struct Row {
    const char* name;
    std::vector<const char*> copies;  // names in the site, staged in order
    bool earlier;                     // each name holds an earlier file
    const char* swapped;              // the name the notes are renamed to, if any
  };
  const Row rows[] = {
      {"a free name", {"ap.bin"}, false, "ap.bin"},
      {"an earlier file replaced", {"ap.bin"}, true, "ap.bin"},
      {"the second of two, the first put back", {"ap.bin", "cp.bin"}, true, "cp.bin"},
      {"one name written twice", {"ap.bin", "ap.bin"}, true, nullptr},
  };
  for (const Row& row : rows) {
    char tmpl[] = "/tmp/copy_set_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl, site = root / "site";
    fs::create_directory(site);
    write(root / "notes", "the operator's notes");
    std::vector<fs::path> sources;
    for (size_t i = 0; i < row.copies.size(); ++i) {
      sources.push_back(root / ("src" + std::to_string(i)));
      write(sources.back(), "new " + std::to_string(i));
      if (row.earlier) write(site / row.copies[i], "old");
    }
    {
      vantrel::run_record::CopySet set;
      for (size_t i = 0; i < row.copies.size(); ++i) set.Stage((site / row.copies[i]).string(), sources[i].string());
      if (row.swapped) {
        fs::rename(root / "notes", site / row.swapped);
        EXPECT_ANY_THROW(set.Commit()) << row.name;
      } else {
        set.Commit();
        set.Keep();
      }
    }
    for (const char* n : row.copies) {
      const std::string now = read(site / n);
      if (row.swapped && std::string(n) == row.swapped)
        EXPECT_EQ(now, "the operator's notes") << row.name << ": " << n;
      else if (row.swapped)
        EXPECT_EQ(now, "old") << row.name << ": " << n;
      else
        EXPECT_EQ(now, "new " + std::to_string(row.copies.size() - 1)) << row.name << ": " << n;
    }
    fs::remove_all(root);
  }
}
