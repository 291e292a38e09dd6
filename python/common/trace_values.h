#pragma once
// A protocol module's trace switches, test switch and delta-time reference
// as module properties: `Download.TraceCmdFlag = 1` reaches the protocol
// code, and a read shows what SetTraceInfo left.
#include <pybind11/pybind11.h>

#include "support/frame_check.h"

namespace flashpy {
class module_;

void def_trace_values(flashpy::module_& m, support::TraceSwitches& (*trace)());
// Every switch and TestProtocol by name, as the module's properties read them.
pybind11::dict trace_switches(const support::TraceSwitches& t);

}  // namespace flashpy
