// Quillet share: the module's state as module attributes, read at each
// access; the records are the host's own, brought to the last commit.
#include <pybind11/stl.h>

#include "args/shared_records.h"
#include "config/paths.h"
#include "config/state.h"
#include "python/common/py_bytes.h"
#include "python/common/module_attrs.h"
#include "python/common/parts.h"
#include "python/common/host_gil.h"
#include "python/common/host_lists.h"

namespace py = pybind11;
using namespace quillet;

namespace {

// One host object of each record for the process, under the interpreter.
// No load touches them, so a host thread may read them while another loads;
// a host write stays until the next commit. A listed image the host keeps
// stays as it was when the lists are renewed.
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
  def_module_property(m, "TopCfgFile", flashpy::function(flashpy::released(&GetTopCfgFile)));
  def_module_property(m, "chinese_legal_stat", flashpy::function([] { return state().chinese_legal_stat.load(); }));
  def_module_property(m, "chinese_bytes_exp", flashpy::function([] { return state().chinese_bytes_exp; }));
  def_module_property(m, "hisdigestname", flashpy::function([] { return state().hisdigestname; }));
  def_module_property(m, "hisdigesetval", flashpy::function([] { return flashpy::opt_pybytes(RememberedDigest()); }));
  // Each record under its member's name.
#define HOST_RECORD(owner, name) def_module_property(m, #name, host_record(&owner::name));
#define STATE_RECORD(name) HOST_RECORD(StateRecords, name)
  STATE_RECORD(t_flxfile_not_exit_errinfo) STATE_RECORD(config) STATE_RECORD(storage_cfg)
  STATE_RECORD(package_info) STATE_RECORD(security) STATE_RECORD(agimg) STATE_RECORD(blimg) STATE_RECORD(bl2img)
  STATE_RECORD(sysimg) STATE_RECORD(cp_sysimg) STATE_RECORD(control)
  HOST_RECORD(HostRecords, appended_resimg_list) HOST_RECORD(HostRecords, flexflist)
  HOST_RECORD(HostRecords, pkgflxf_list) STATE_RECORD(lineconfig)
#undef STATE_RECORD
#undef HOST_RECORD
  // Sets of names the loads replace as a whole: the current names, not for changing.
  def_module_property(m, "apndresimg_loadskip_set",
                      flashpy::function([]() { return frozen(host_records().records.apndresimg_loadskip_set); }));
  def_module_property(m, "nonapnd_resimg_sect_filterset",
                      flashpy::function([]() { return frozen(state().nonapnd_resimg_sect_filterset); }));
}
