// Osmund: the trace switches and the test switch as module attributes; the
// switches are those of the calling thread, as SetTraceInfo sets them.
#include <pybind11/pybind11.h>

#include "loader/lpc_trace.h"
#include "python/common/parts.h"
#include "python/common/trace_values.h"

FLASHPY_PART(Osmund, 90, trace_attrs) { flashpy::def_trace_values(m, &osmund::Trace); }
