// Path rules against the host's ntpath (both separators) and posixpath (normpath).
#include <gtest/gtest.h>

#include "helpers/host_python.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace pp = support::pypath;
namespace py = support::py;

namespace {
// Both separators, dots in folder names and leading dots are mixed here because each can mislead
// an extension search: in "a.d/b" the dot belongs to the folder, and in ".bashrc" it begins the
// name, so neither has an extension.
const std::vector<std::string> kPaths = {
    "a/b.bin", "a\\b.bin", "a.d/b", "a.d\\b", ".bashrc", "dir/.hidden", "dir\\..x", "x.tar.gz",
    "noext", "trail.", "/abs/p.img", "c:\\img\\sys.bin", "a/b\\c.d", "", "dir/", "..", "a/..b.c",
};
}

TEST(PyPath, SplitextAndSplitMatchNtpath) {
  std::string script = "import ntpath\n";
  for (const auto& p : kPaths)
    script += "r=ntpath.splitext(" + py::repr_str(p) + "); s=ntpath.split(" + py::repr_str(p) +
              "); print(repr(r[0]), repr(r[1]), repr(s[0].replace('\\\\','/')), repr(s[1]))\n";
  auto expected = testing_host::run_python_lines(script);
  ASSERT_EQ(expected.size(), kPaths.size());
  for (size_t i = 0; i < kPaths.size(); ++i) {
    auto [root, ext] = pp::splitext(kPaths[i]);
    auto [head, tail] = pp::split(kPaths[i]);
    // Only the head is brought to forward slashes, here and in the script, so "c:\img\sys.bin"
    // compares as "c:/img". The root keeps its separators as written and must match the host's
    // exactly.
    std::string got = py::repr_str(root) + " " + py::repr_str(ext) + " " + py::repr_str(pp::to_native(head)) +
                      " " + py::repr_str(tail);
    EXPECT_EQ(got, expected[i]) << kPaths[i];
  }
}

TEST(PyPath, NormpathMatchesPosixpathOnNativeForm) {
  const std::vector<std::string> cases = {"a/./b/../c", "a\\b\\..\\c", "/../x", "../../y", "//srv/x", "///z",
                                          "a//b/", ".", "", "x/.."};
  std::string script = "import posixpath\n";
  // posixpath takes a backslash for an ordinary character, so the host gets the converted form
  // while pp::normpath gets the raw one: "a\b\..\c" must come out as "a/c" from both.
  for (const auto& c : cases)
    script += "print(repr(posixpath.normpath(" + py::repr_str(pp::to_native(c)) + ")))\n";
  auto expected = testing_host::run_python_lines(script);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(py::repr_str(pp::normpath(cases[i])), expected[i]) << cases[i];
}

TEST(PyPath, JoinKeepsAbsoluteSecondPart) {
  EXPECT_EQ(pp::join("a", "b"), "a/b");
  EXPECT_EQ(pp::join("a/", "b"), "a/b");
  EXPECT_EQ(pp::join("a", "/b"), "/b");
  EXPECT_EQ(pp::join("", "b"), "b");
  EXPECT_TRUE(pp::isabs("\\x"));
}

TEST(PyPath, PlainComponentIsOneNameInAFolder) {
  for (const char* ok : {"bl.bin", "fw..v2", ".hidden", "a b"}) EXPECT_TRUE(pp::is_plain_component(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/x", "x/"}) EXPECT_FALSE(pp::is_plain_component(bad)) << bad;
}

// Every backslash of a configured path is a separator, absolute or not.
TEST(PyPath, ResolveConfiguredPaths) {
  // A relative path is joined to the base and normalised, so "..\k\p.pem" under "/top/cfg" gives
  // "/top/k/p.pem". An empty path stays empty and does not become the base folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"\\keys\\k.pem", "/keys/k.pem"},
      {"/keys/./k.pem", "/keys/./k.pem"},  // absolute: as written, not normalised
      {"\\keys\\..\\k.pem", "/keys/../k.pem"},
      {"..\\k\\p.pem", "/top/k/p.pem"},
      {"k/p.pem", "/top/cfg/k/p.pem"},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(pp::resolve("/top/cfg", f), want) << f;
}
