// A chip's fuse-map file, loaded the way the host loads it (by chip name from
// the tool folder's chip sets).
#include <filesystem>

#include "efuse/pellamy.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    std::string d = pellamy::GetDefaultChipSetsDir() + "/fuse_eqpmt";
    std::filesystem::create_directories(d);
    fuzz::scratch();
    return d;
  }();
  const std::string path = dir + "/fuzzchip_efuse.json";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  pellamy::ChipFuseMod mod("fuzzchip");
  try {
    (void)mod.LoadFuseEqpmt();
  } catch (const std::exception&) {
  }
  return 0;
}
