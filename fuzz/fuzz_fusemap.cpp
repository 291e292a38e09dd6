// A chip's fuse-map file, loaded the way the host loads it (by chip name from
// the tool folder's chip sets), then a few name/value pairs put into it.
//
// Input: the map's bytes up to the first NUL, then one pair a line:
// "name=text" puts a text, "name:text" an integer (the wrong type), a bare
// "name" None.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "efuse/pellamy.h"
#include "fuzz/fuzz_util.h"

namespace {

pellamy::FuseArg pair_value(std::string_view line, std::string& name) {
  const size_t at = line.find_first_of("=:");
  name = std::string(line.substr(0, at));
  if (at == std::string_view::npos) return std::monostate{};
  std::string text(line.substr(at + 1));
  if (line[at] == '=') return text;
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string d = pellamy::GetDefaultChipSetsDir() + "/fuse_eqpmt";
    std::filesystem::create_directories(d);
    fuzz::scratch();
    return d + "/fuzzchip_efuse.json";
  }();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t map_end = std::min(in.find('\0'), in.size());
  fuzz::put_input(path, data, map_end);
  pellamy::ChipFuseMod mod("fuzzchip");
  try {
    if (mod.LoadFuseEqpmt() != 0) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  std::string_view pairs = in.substr(std::min(map_end + 1, in.size()));
  for (int i = 0; i < 8 && !pairs.empty(); ++i) {
    const size_t eol = std::min(pairs.find('\n'), pairs.size());
    std::string name;
    const pellamy::FuseArg value = pair_value(pairs.substr(0, eol), name);
    pairs.remove_prefix(std::min(eol + 1, pairs.size()));
    try {
      (void)mod.PutOneFuseNVPair(name, value);
    } catch (const std::exception&) {
    }
  }
  // Whatever was put lies inside the fuse image, one bit value at a time.
  for (const auto& [byte_loc, value] : mod.GetBurnTgtDict().items()) {
    if (byte_loc < 0 || byte_loc >= pellamy::FuseRawByteLen || value < 0 || value > 0xFF) __builtin_trap();
  }
  return 0;
}
