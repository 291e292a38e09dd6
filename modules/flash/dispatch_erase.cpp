// do_main: erase and the secure-download switch.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoExtStorErase(DoMainCall&) { return Value(int64_t{0}); }
Value DoFlashErase(DoMainCall&) { return Value(int64_t{0}); }
Value DoTurnBlSecDld(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
