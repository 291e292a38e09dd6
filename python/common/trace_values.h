#pragma once
// A protocol module's trace switches, its test switch and the reference time
// of its delta time stamps as module values: the switches read and written
// through module properties, so `Download.TraceCmdFlag = 1` reaches the
// protocol code and a read shows what SetTraceInfo left.
#include "support/frame_check.h"

namespace flashpy {
class module_;
}

namespace flashpy {

void def_trace_values(flashpy::module_& m, support::TraceSwitches& (*trace)());

}  // namespace flashpy
