// Quillet share: the module's state as module attributes that read the
// process's one configuration state on every access.
#include <pybind11/stl.h>

#include "config/paths.h"
#include "config/state.h"
#include "python/common/py_bytes.h"
#include "python/common/module_attrs.h"
#include "python/common/parts.h"
#include "python/common/host_gil.h"

namespace py = pybind11;
using namespace quillet;

namespace {

// The state object itself: it lives as long as the process, so the host's
// changes to its fields reach the configuration module.
template <class T>
py::cpp_function live(T QuilletState::*member) {
  return py::cpp_function([member]() { return py::cast(&(state().*member), py::return_value_policy::reference); });
}

template <class Set>
py::frozenset frozen(const Set& s) {
  py::set out;
  for (const auto& v : s) out.add(py::str(v));
  return py::frozenset(out);
}

}  // namespace

FLASHPY_PART(Quillet, 30, state) {
  using flashpy::def_module_property;
  def_module_property(m, "TopCfgFile",
                      py::cpp_function(&GetTopCfgFile, py::call_guard<flashpy::NoGil>()));
  def_module_property(m, "chinese_legal_stat",
                      py::cpp_function([]() { return state().chinese_legal_stat.load(); }));
  def_module_property(m, "chinese_bytes_exp", py::cpp_function([]() { return state().chinese_bytes_exp; }));
  def_module_property(m, "hisdigestname", py::cpp_function([]() { return state().hisdigestname; }));
  def_module_property(m, "hisdigesetval", py::cpp_function([]() -> py::object {
                        return flashpy::opt_pybytes(state().hisdigesetval);
                      }));
  def_module_property(m, "t_flxfile_not_exit_errinfo", live(&QuilletState::t_flxfile_not_exit_errinfo));
  def_module_property(m, "config", live(&QuilletState::config));
  def_module_property(m, "storage_cfg", live(&QuilletState::storage_cfg));
  def_module_property(m, "package_info", live(&QuilletState::package_info));
  def_module_property(m, "security", live(&QuilletState::security));
  def_module_property(m, "agimg", live(&QuilletState::agimg));
  def_module_property(m, "blimg", live(&QuilletState::blimg));
  def_module_property(m, "bl2img", live(&QuilletState::bl2img));
  def_module_property(m, "sysimg", live(&QuilletState::sysimg));
  def_module_property(m, "cp_sysimg", live(&QuilletState::cp_sysimg));
  def_module_property(m, "control", live(&QuilletState::control));
  def_module_property(m, "appended_resimg_list", live(&QuilletState::appended_resimg_list));
  def_module_property(m, "flexflist", live(&QuilletState::flexflist));
  def_module_property(m, "pkgflxf_list", live(&QuilletState::pkgflxf_list));
  def_module_property(m, "lineconfig", live(&QuilletState::lineconfig));
  // Sets of names the loads replace as a whole: the current names, not for changing.
  def_module_property(m, "apndresimg_loadskip_set",
                      py::cpp_function([]() { return frozen(state().apndresimg_loadskip_set); }));
  def_module_property(m, "nonapnd_resimg_sect_filterset",
                      py::cpp_function([]() { return frozen(state().nonapnd_resimg_sect_filterset); }));
}
