// Torvane share: the configuration rewrite forwarder and the module lock.
#include "config/regen.h"
#include "flash/handoff/param_handoff.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "python/Torvane/host_ops.h"
#include "flash/handoff/host_lock.h"

namespace py = pybind11;
using release = py::call_guard<py::gil_scoped_release>;

FLASHPY_PART(Torvane, 30, names) {
  m.def("RegenCfgFile", flashpy::host_op(&quillet::RegenCfgFile), py::arg("args"));
  using torvane::HostLock;
  py::class_<HostLock, std::shared_ptr<HostLock>>(m, "GlobalLockType")
      .def("acquire", &HostLock::acquire, py::arg("blocking") = true, py::arg("timeout") = -1.0, release())
      .def("release", &HostLock::release)
      .def("locked", &HostLock::locked)
      .def("__enter__", [](HostLock& l) { return l.acquire(); }, release())
      .def("__exit__", [](HostLock& l, py::args) { l.release(); });
  m.attr("tGlobalLock") = std::make_shared<HostLock>(torvane::tGlobalLock());
}
