// The package reader: -t's parameter test and -E's extraction of any bytes.
#include <filesystem>

#include "fuzz/fuzz_util.h"
#include "packer/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const std::string pkg = fuzz::write_input("in.binpkg", data, size);
  static const std::string dir = fuzz::scratch() + "/extract";
  // The extraction folder stays; only what the last input left in it goes.
  if (!fs::is_directory(dir)) fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  (void)brenko::TestPkgParameters(pkg);
  (void)brenko::ExtractBinPkg(pkg, dir + "/imagedata.json", dir);
  // Nothing may be written outside the extraction folder.
  for (const auto& e : fs::directory_iterator(fuzz::scratch())) {
    const std::string name = e.path().filename();
    if (name != "in.binpkg" && name != "extract") __builtin_trap();
  }
  return 0;
}
