// Quillet share: the module's state as module attributes: the scalars read
// on every access, the records the host's own ones, brought to the last
// committed records on every access.
#include <pybind11/stl.h>

#include "args/shared_records.h"
#include "config/paths.h"
#include "config/state.h"
#include "python/common/args_rows.h"
#include "python/common/py_bytes.h"
#include "python/common/module_attrs.h"
#include "python/common/parts.h"
#include "python/common/host_gil.h"
#include "python/common/host_lists.h"

namespace py = pybind11;
using namespace quillet;

namespace {

// The host's records, under the interpreter: one object of each for the
// process, brought to the last committed records when newer ones are there.
// A load never touches them, so a host thread may hold and read them while
// another loads; a host write stays until the next commit. The image lists
// hold shared records: one the host keeps stays as it was when the lists
// are renewed.
struct HostRecords {
  StateRecords records;
  flashpy::Live<args::SharedRecords<TResidentImg>> appended_resimg_list;
  flashpy::Live<args::SharedRecords<TFleximg>> flexflist;
  flashpy::Live<args::SharedRecords<TPkgFlximg>> pkgflxf_list;
};

HostRecords& host_records() {
  // Never freed: the host may hold its records until the process ends.
  static HostRecords* host = new HostRecords();
  static std::shared_ptr<const StateRecords> seen;
  std::shared_ptr<const StateRecords> now = CommittedRecords();
  if (now != seen) {
    host->records = *now;
    flashpy::own_parts(host->records.lineconfig);
    flashpy::own_parts(host->records.config);
    flashpy::own_parts(host->records.storage_cfg);
    host->appended_resimg_list.items() = args::SharedRecordsOf(now->appended_resimg_list);
    host->flexflist.items() = args::SharedRecordsOf(now->flexflist);
    host->pkgflxf_list.items() = args::SharedRecordsOf(now->pkgflxf_list);
    seen = std::move(now);
  }
  return *host;
}

// The host's record: it lives as long as the process, and no load writes it.
template <class T>
auto host_record(T StateRecords::*member) {
  return flashpy::function(
      [member]() { return py::cast(&(host_records().records.*member), py::return_value_policy::reference); });
}
template <class T>
auto host_record(T HostRecords::*member) {
  return flashpy::function(
      [member]() { return py::cast(&(host_records().*member), py::return_value_policy::reference); });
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
                      flashpy::function(flashpy::released(&GetTopCfgFile)));
  def_module_property(m, "chinese_legal_stat",
                      flashpy::function([]() { return state().chinese_legal_stat.load(); }));
  def_module_property(m, "chinese_bytes_exp", flashpy::function([]() { return state().chinese_bytes_exp; }));
  def_module_property(m, "hisdigestname", flashpy::function([]() { return state().hisdigestname; }));
  def_module_property(m, "hisdigesetval", flashpy::function([]() -> py::object {
                        return flashpy::opt_pybytes(RememberedDigest());
                      }));
  def_module_property(m, "t_flxfile_not_exit_errinfo", host_record(&StateRecords::t_flxfile_not_exit_errinfo));
  def_module_property(m, "config", host_record(&StateRecords::config));
  def_module_property(m, "storage_cfg", host_record(&StateRecords::storage_cfg));
  def_module_property(m, "package_info", host_record(&StateRecords::package_info));
  def_module_property(m, "security", host_record(&StateRecords::security));
  def_module_property(m, "agimg", host_record(&StateRecords::agimg));
  def_module_property(m, "blimg", host_record(&StateRecords::blimg));
  def_module_property(m, "bl2img", host_record(&StateRecords::bl2img));
  def_module_property(m, "sysimg", host_record(&StateRecords::sysimg));
  def_module_property(m, "cp_sysimg", host_record(&StateRecords::cp_sysimg));
  def_module_property(m, "control", host_record(&StateRecords::control));
  def_module_property(m, "appended_resimg_list", host_record(&HostRecords::appended_resimg_list));
  def_module_property(m, "flexflist", host_record(&HostRecords::flexflist));
  def_module_property(m, "pkgflxf_list", host_record(&HostRecords::pkgflxf_list));
  def_module_property(m, "lineconfig", host_record(&StateRecords::lineconfig));
  // Sets of names the loads replace as a whole: the current names, not for changing.
  def_module_property(m, "apndresimg_loadskip_set",
                      flashpy::function([]() { return frozen(host_records().records.apndresimg_loadskip_set); }));
  def_module_property(m, "nonapnd_resimg_sect_filterset",
                      flashpy::function([]() { return frozen(state().nonapnd_resimg_sect_filterset); }));
}
