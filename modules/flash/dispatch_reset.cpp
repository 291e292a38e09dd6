// do_main: reset, terminal mode, run-time configuration and UUID.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoSysReset(DoMainCall&) { return Value(int64_t{0}); }
Value DoTerMode(DoMainCall&) { return Value(int64_t{0}); }
Value DoRunTmCfg(DoMainCall&) { return Value(int64_t{0}); }
Value DoFlashUuidRd(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
