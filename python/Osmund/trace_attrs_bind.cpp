// Osmund: the trace switches and the test switch as module attributes.
//
// The module's class becomes a ModuleType subclass whose properties read and
// write the switches themselves, so `Osmund.TraceCmdFlag = 1` reaches the
// loader code and `Osmund.TraceCmdFlag` shows what SetTraceInfo left. The
// switches are those of the calling thread, as SetTraceInfo sets them.
#include <pybind11/pybind11.h>

#include "loader/lpc_trace.h"
#include "python/common/module_attrs.h"
#include "python/common/parts.h"

namespace py = pybind11;
using support::TraceSwitches;

namespace {

void def_switch(py::module_& m, const char* name, std::atomic<int> TraceSwitches::*flag) {
  flashpy::def_module_property(m, name, py::cpp_function([flag] { return (osmund::Trace().*flag).load(); }),
                               py::cpp_function([flag](int v) { (osmund::Trace().*flag).store(v); }));
}

// A text, or the number 0 when the host gave none (or gave no text).
void def_test_protocol(py::module_& m) {
  auto get = []() -> py::object {
    auto tp = osmund::Trace().test_protocol();
    return tp ? py::object(py::str(*tp)) : py::object(py::int_(0));
  };
  auto set = [](const py::object& v) {
    osmund::Trace().set_test_protocol(py::isinstance<py::str>(v) ? std::optional<std::string>(py::cast<std::string>(v))
                                                                  : std::nullopt);
  };
  flashpy::def_module_property(m, "TestProtocol", py::cpp_function(get), py::cpp_function(set));
}

}  // namespace

FLASHPY_PART(Osmund, 90, trace_attrs) {
  static const std::pair<const char*, std::atomic<int> TraceSwitches::*> switches[] = {
      {"TraceFlag", &TraceSwitches::TraceFlag},
      {"TraceCmdFlag", &TraceSwitches::TraceCmdFlag},
      {"TraceRspData", &TraceSwitches::TraceRspData},
      {"TraceSendData", &TraceSwitches::TraceSendData},
      {"TraceTimeFlag", &TraceSwitches::TraceTimeFlag},
      {"TraceCfgRawData", &TraceSwitches::TraceCfgRawData},
      {"TraceDeltaTimeFlag", &TraceSwitches::TraceDeltaTimeFlag},
      {"TraceMsgEnable", &TraceSwitches::TraceMsgEnable},
      {"TracePreambleDisable", &TraceSwitches::TracePreambleDisable},
  };
  for (const auto& [name, flag] : switches) def_switch(m, name, flag);
  def_test_protocol(m);
}
