// Vantrel: package control. Its shares are bound from python/Vantrel/*.cpp.
#include "package/vantrel.h"
#include "platform/ventry.h"
#include "platform/welkin.h"
#include "python/common/start_up.h"
#include "python/common/log_binding.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"

namespace py = pybind11;

FLASHPY_MODULE(Vantrel, m) {
  flashpy::init_module(m);
  for (const char* name : {"Corrand", "Halvery", "Quillet", "Tessary", "Sallow"})
    m.attr(name) = py::module_::import(name);
  py::object corrand = m.attr("Corrand");
  // The step flows declare parameters of the step machine's class.
  corrand.attr("PkgRgMdSynCtl");
  for (const auto& [name, value] : welkin::PublicNames()) m.attr(name.c_str()) = value;
  ventry::LogMgr().AddMod(vantrel::ModName);
  flashpy::set_module_logger(m, std::make_shared<ventry::LogMgr>(), vantrel::ModName);
  m.attr("LogMgr") = py::type::of<ventry::LogMgr>();
  flashpy::bind_parts("Vantrel", m);
}
