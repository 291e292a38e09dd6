// The packer's memory-layout reader (-layout): any bytes as the JSON file,
// against a header that defines a few addresses and a window list.
#include "fuzz/fuzz_util.h"
#include "packer/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string header = [] {
    const char text[] = "#define PT_ADDR 0x1000\n#define PT_SIZE 0x100\n#define A_ADDR 0x8000\n#define A_LEN 0x400\n";
    return fuzz::write_input("mem.h", reinterpret_cast<const uint8_t*>(text), sizeof text - 1);
  }();
  static const std::vector<brenko::PsramBlock> blocks = [] {
    brenko::PsramBlock b;
    b.imgtype = "ABC";
    b.psramNCstartAddr = 0x6000;
    b.psramNCendAddr = 0x8000;
    b.msmbNCstartAddr = 0x100;
    b.msmbNCendAddr = 0x180;
    return std::vector<brenko::PsramBlock>{b};
  }();
  const std::string path = fuzz::write_input("layout.json", data, size);
  std::shared_ptr<brenko::PartitionTable> table;
  (void)brenko::LoadMemLayoutJson({header}, path, table, blocks);
  return 0;
}
