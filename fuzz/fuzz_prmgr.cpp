// The product-manager file: the local loader and the package's (whose
// relative paths must stay inside the package folder).
#include "args/args.h"
#include "fuzz/fuzz_util.h"
#include "product/halvery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  args::Args args;
  args.prmgrcfg_path_para = fuzz::write_input("PRMgrCfg.json", data, size);
  for (bool from_package : {false, true}) {
    halvery::HalveryClass frame;
    try {
      (void)frame.LoadPrMgrCfg(args, from_package);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
