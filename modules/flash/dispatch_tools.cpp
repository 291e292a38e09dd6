// do_main: the key and header tools.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoGenKey(DoMainCall&) { return Value(int64_t{0}); }
Value DoGenKeyCSrc(DoMainCall&) { return Value(int64_t{0}); }
Value DoGenImgHd(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
