// do_main: the package words.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoPkg2Img(DoMainCall&) { return Value(int64_t{0}); }
Value DoChkPkgImg(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
