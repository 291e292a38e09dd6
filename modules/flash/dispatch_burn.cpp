// do_main: the burn words.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoBurn(DoMainCall&) { return Value(int64_t{0}); }
Value DoBurnOne(DoMainCall&) { return Value(int64_t{0}); }
Value DoBurnAg(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
