// do_main: the configuration and image-query words.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoRgCfgFile(DoMainCall&) { return Value(int64_t{0}); }
Value DoChkOptStor(DoMainCall&) { return Value(int64_t{0}); }
Value DoGetImgInfo(DoMainCall&) { return Value(int64_t{0}); }
Value DoSetCfgFile(DoMainCall&) { return Value(int64_t{0}); }
Value DoPreLdPara(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
