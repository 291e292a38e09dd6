#pragma once
// Scratch folders and files for the packer unit tests.
#include <cstdlib>
#include <fstream>
#include <string>

namespace packer_test {

inline std::string TempDir() {
  std::string tmpl = std::string(FLASH_BINARY_DIR) + "/tests/packer_XXXXXX";
  std::string made = mkdtemp(tmpl.data()) ? tmpl : "";
  return made;
}

inline std::string WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace packer_test
