// do_main: download progress and the wrap call.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoGetDldInfo(DoMainCall&) { return Value(int64_t{0}); }
Value DoGetGlbDld(DoMainCall&) { return Value(int64_t{0}); }
Value DoWrapCall(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
