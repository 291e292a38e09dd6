// do_main: the eFuse words.
// Not built yet: each word answers 0.
#include "flash/dispatch_words.h"

namespace torvane {

using support::Value;

Value DoEfuseRead(DoMainCall&) { return Value(int64_t{0}); }
Value DoEfuseBurn(DoMainCall&) { return Value(int64_t{0}); }
Value DoEfuseDump(DoMainCall&) { return Value(int64_t{0}); }
Value DoEfuseGen(DoMainCall&) { return Value(int64_t{0}); }
Value DoCfgToXml(DoMainCall&) { return Value(int64_t{0}); }

}  // namespace torvane
