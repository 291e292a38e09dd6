// do_main: memory and external-storage access.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoMemRead(DoMainCall&) { return Value(int64_t{0}); }
Value DoMemWrite(DoMainCall&) { return Value(int64_t{0}); }
Value DoExtStorRead(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
