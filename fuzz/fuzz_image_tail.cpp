// Compressed images: the tail block, the section tables and the LZMA groups.
#include <vector>

#include "fuzz/fuzz_util.h"
#include "packer/lzma_stream.h"
#include "packer/zipformat.h"

// Puts the input in one scratch file for three path readers, then decompresses the same bytes from
// memory; return values are ignored, so a failure shows as a crash or the trap.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::write_input("image.bin", data, size);
  brenko::PsramBlock block{};
  std::string error;
  (void)brenko::ReadImageTail(path, block, error);
  std::vector<brenko::SectionSizeEntry> entries;
  (void)brenko::ReadRamLayoutTable(path, entries);
  brenko::SI_Chdr hdr{};
  std::vector<brenko::SectionGroup> groups;
  std::shared_ptr<brenko::EntityLayout> layout;
  int64_t position = 0;
  (void)brenko::ReadCompressInfo(path, hdr, groups, layout, position);
  static std::vector<uint8_t> out(1 << 16);
  size_t produced = 0;
  (void)brenko::LzmaDecompressBuffer(data, size, out.data(), out.size(), produced);
  // A count of 65536 fills the buffer exactly; anything above claims bytes past its end.
  if (produced > out.size()) __builtin_trap();
  return 0;
}
