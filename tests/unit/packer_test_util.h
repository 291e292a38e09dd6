#pragma once
// Scratch folders and files for the packer unit tests.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace packer_test {

// The folders TempDir made, removed when the test process ends.
class Scratch {
 public:
  std::string Make() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "packer_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return "";
    std::lock_guard lock(mutex_);
    made_.push_back(tmpl);
    return tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    for (const auto& dir : made_) std::filesystem::remove_all(dir, ec);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> made_;
};

inline std::string TempDir() {
  static Scratch scratch;
  return scratch.Make();
}

inline std::string WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace packer_test
