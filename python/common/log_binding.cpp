/*
 * Registers the logging service's two classes with pybind11 and attaches a logger to a module.
 * Both forms of set_module_logger end in the shared_ptr one, which runs bind_log_classes before it
 * turns the logger into a host object. The types pybind11 has registered are the shared state:
 * they tell a later call that the binding is done.
 */
#include "python/common/log_binding.h"
#include "python/common/host_gil.h"

namespace flashpy {

namespace py = pybind11;

void bind_log_classes() {
  // pybind11 raises when one type is registered twice. LogMgr is bound last, so finding it means
  // Channel is bound too.
  if (bound_type<ventry::LogMgr>()) return;
  // The classes' own module; kept for the life of the process, as the types are.
  py::module_ scope = py::module_::import("types").attr("ModuleType")("Ventry");
  scope.inc_ref();

  // The one-text forms (the channel also has format-and-arguments ones).
  using Line = void (ventry::Channel::*)(const std::string&) const;
  flashpy::class_<ventry::Channel, std::shared_ptr<ventry::Channel>>(scope, "Channel")
      .def("log", flashpy::released(static_cast<Line>(&ventry::Channel::log)), py::arg("text"))
      .def("logDebug", flashpy::released(static_cast<Line>(&ventry::Channel::logDebug)), py::arg("text"))
      .def("logWarn", flashpy::released(static_cast<Line>(&ventry::Channel::logWarn)), py::arg("text"))
      .def("logError", flashpy::released(static_cast<Line>(&ventry::Channel::logError)), py::arg("text"))
      .def("logCritical", flashpy::released(static_cast<Line>(&ventry::Channel::logCritical)), py::arg("text"))
      .def("setOn", &ventry::Channel::setOn)
      .def("setOff", &ventry::Channel::setOff)
      .def("getOff", &ventry::Channel::getOff);

  flashpy::class_<ventry::LogMgr, std::shared_ptr<ventry::LogMgr>>(scope, "LogMgr")
      .def(py::init<>())
      .def_static("loadconfig", flashpy::released(py::overload_cast<>(&ventry::LogMgr::loadconfig)))
      .def("AddMod", flashpy::released(&ventry::LogMgr::AddMod), py::arg("name"))
      .def("ModLog", flashpy::released(&ventry::LogMgr::ModLog), py::arg("name"));
}

// The aliasing constructor with an empty owner makes a non-null pointer with a use count of 0,
// which never deletes `mgr`.
void set_module_logger(flashpy::module_& m, ventry::LogMgr& mgr, const std::string& ModName) {
  // No owner: the module's logger outlives every host reference.
  set_module_logger(m, std::shared_ptr<ventry::LogMgr>(std::shared_ptr<void>(), &mgr), ModName);
}

void set_module_logger(flashpy::module_& m, std::shared_ptr<ventry::LogMgr> mgr, const std::string& ModName) {
  // Must run before the assignment below, as pybind11 converts a shared_ptr only to a registered
  // type.
  bind_log_classes();
  m.attr("tLogMgr") = std::move(mgr);
  m.attr("ModName") = ModName;
}

}  // namespace flashpy
