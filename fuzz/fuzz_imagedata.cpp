// The image-information file a package extraction leaves: every loader of it.
#include "args/args.h"
#include "fuzz/fuzz_util.h"
#include "package/vantrel.h"

// Runs five loaders in order over one input file and one shared Args; the first exception ends the
// sequence, so later loaders see only inputs the earlier ones accepted without throwing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  args::Args args;
  args.arg_chk_info_path = fuzz::write_input("imagedata.json", data, size);
  args.pkg_extract_dir = fuzz::scratch();
  vantrel::CVantrel v;
  try {
    (void)v.PkgLoadToolVerInfo(args);
    (void)v.PkgLoadCargInfo(args);
    (void)v.PkgLoadExtSyncRec(args);
    (void)v.PkgLoadPrimXPKGOnly(args);
    (void)v.PkgLoadPrimInfo(args);
  } catch (const std::exception&) {
  }
  return 0;
}
