// do_main: detection and boot control.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoQueryAgDld(DoMainCall&) { return Value(int64_t{0}); }
Value DoRst2DldBoot(DoMainCall&) { return Value(int64_t{0}); }
Value DoDetect(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
