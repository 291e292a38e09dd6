/*
 * Exposes a module's trace state to the host as live properties. Every getter and setter asks
 * `trace()` for the switches at the moment of access, so nothing is cached here. One table of
 * names and member pointers drives both the property of each integer switch and the dictionary of
 * them all; the test protocol and the start time go through accessors instead, and the start time
 * gets no setter.
 */
#include "python/common/trace_values.h"

#include <pybind11/chrono.h>
#include <pybind11/stl.h>

#include "args/args.h"
#include "python/common/call_ends.h"
#include "python/common/host_calls.h"
#include "python/common/module_attrs.h"

namespace py = pybind11;
using support::TraceSwitches;

namespace flashpy {

namespace {

constexpr std::pair<const char*, std::atomic<int> TraceSwitches::*> kSwitches[] = {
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

// A text, or the number 0 when the host gave none (or gave no text).
py::object test_protocol(const TraceSwitches& t) {
  auto tp = t.test_protocol();
  return tp ? py::object(py::str(*tp)) : py::object(py::int_(0));
}

py::dict trace_switches(const TraceSwitches& t) {
  py::dict d;
  // Each switch is loaded on its own, so a write made meanwhile may show in one entry and not in
  // another.
  for (const auto& [name, flag] : kSwitches) d[name] = (t.*flag).load();
  d["TestProtocol"] = test_protocol(t);
  return d;
}

}  // namespace

void def_trace_values(flashpy::module_& m, TraceSwitches& (*trace)(),
                      void (*set_trace_info)(const args::Configuration&)) {
  def_host_call(
      m, "SetTraceInfo", kWholeRead, [set_trace_info](const args::Args& a) { set_trace_info(a); }, py::arg("args"));
  m.def("TraceSwitches", [trace] { return trace_switches(trace()); });
  // The init-capture copies the member pointer, since each closure outlives its turn of the loop.
  for (const auto& [name, flag] : kSwitches)
    def_module_property(m, name, flashpy::function([trace, flag = flag] { return (trace().*flag).load(); }),
                        flashpy::function([trace, flag = flag](int v) { (trace().*flag).store(v); }));
  def_module_property(
      m, "TestProtocol", flashpy::function([trace] { return test_protocol(trace()); }),
      flashpy::function([trace](const py::object& v) {
        // Any value but a str clears the text, so the 0 a read gives for no text can be assigned
        // back.
        trace().set_test_protocol(py::isinstance<py::str>(v) ? std::optional<std::string>(py::cast<std::string>(v))
                                                            : std::nullopt);
      }));
  def_module_property(m, "StartTimeRecord", flashpy::function([trace] { return trace().start_time(); }));
}

}  // namespace flashpy
