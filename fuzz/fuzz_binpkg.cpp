// The package reader: -t's parameter test and -E's extraction of any bytes.
#include <filesystem>

#include "fuzz/fuzz_util.h"
#include "packer/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string pkg = fuzz::write_input("in.binpkg", data, size);
  const std::string dir = fuzz::scratch() + "/extract";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  (void)brenko::TestPkgParameters(pkg);
  (void)brenko::ExtractBinPkg(pkg, dir + "/imagedata.json", dir);
  // Nothing may be written outside the extraction folder.
  for (const auto& e : std::filesystem::directory_iterator(fuzz::scratch())) {
    const std::string name = e.path().filename();
    if (name != "in.binpkg" && name != "extract") __builtin_trap();
  }
  return 0;
}
