#pragma once
// A protocol module's trace switches, test switch and delta-time reference
// as module properties: `Download.TraceCmdFlag = 1` reaches the protocol
// code, and a read shows what SetTraceInfo left. Beside them SetTraceInfo
// (from the host's record) and TraceSwitches (every switch by name).
#include "support/frame_check.h"

namespace args {
struct Configuration;
}

namespace flashpy {
class module_;

void def_trace_values(flashpy::module_& m, support::TraceSwitches& (*trace)(),
                      void (*set_trace_info)(const args::Configuration&));

}  // namespace flashpy
