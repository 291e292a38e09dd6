// do_main: loadpara.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoLoadPara(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
