// Osmund: the trace switches and the test switch as module attributes.
//
// The module's class becomes a ModuleType subclass whose properties read and
// write the switches themselves, so `Osmund.TraceCmdFlag = 1` reaches the
// loader code and `Osmund.TraceCmdFlag` shows what SetTraceInfo left. The
// switches are those of the calling thread, as SetTraceInfo sets them.
#include <pybind11/pybind11.h>

#include "loader/lpc_trace.h"
#include "python/common/parts.h"

namespace py = pybind11;
using support::TraceSwitches;

namespace {

py::object switch_property(std::atomic<int> TraceSwitches::*flag) {
  auto get = [flag](const py::object&) { return (osmund::Trace().*flag).load(); };
  auto set = [flag](const py::object&, int v) { (osmund::Trace().*flag).store(v); };
  return py::module_::import("builtins").attr("property")(py::cpp_function(get), py::cpp_function(set));
}

// A text, or the number 0 when the host gave none (or gave no text).
py::object test_protocol_property() {
  auto get = [](const py::object&) -> py::object {
    auto tp = osmund::Trace().test_protocol();
    return tp ? py::object(py::str(*tp)) : py::object(py::int_(0));
  };
  auto set = [](const py::object&, const py::object& v) {
    osmund::Trace().set_test_protocol(py::isinstance<py::str>(v) ? std::optional<std::string>(py::cast<std::string>(v))
                                                                  : std::nullopt);
  };
  return py::module_::import("builtins").attr("property")(py::cpp_function(get), py::cpp_function(set));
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
  py::dict ns;
  ns["__module__"] = "Osmund";
  ns["__slots__"] = py::tuple();
  for (const auto& [name, flag] : switches) ns[name] = switch_property(flag);
  ns["TestProtocol"] = test_protocol_property();
  py::object module_type = py::module_::import("types").attr("ModuleType");
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
      "OsmundModule", py::make_tuple(module_type), ns);
  m.attr("__class__") = cls;
}
