// Quillet share: rewriting config.ini.
#include "config/regen.h"
#include "python/common/parts.h"
#include "python/common/host_calls.h"

namespace py = pybind11;
using namespace quillet;

// A function that takes the host's args record is bound through def_host_call, and one that works
// on the parsed document alone through plain m.def. Keep to that split when adding a function,
// since args may be a host object that has to be read into a record first.
FLASHPY_PART(Quillet, 20, regen) {
  const flashpy::HostCall whole = flashpy::kWholeRecord;
  m.def("RegenItemTestAndSetVal", &RegenItemTestAndSetVal, py::arg("cf"), py::arg("section_x"), py::arg("key_x"),
        py::arg("val_x"));
  m.def("RegenItemTestMiss", &RegenItemTestMiss, py::arg("cf"), py::arg("section_x"), py::arg("key_x"));
  m.def("RegenItemChkRegened", &RegenItemChkRegened, py::arg("cf"), py::arg("section_x"), py::arg("key_x"));
  flashpy::def_host_call(m, "RegenChkCfgRegened", whole, &RegenChkCfgRegened, py::arg("args"), py::arg("cf"));
  flashpy::def_host_call(m, "RegenRegenerateStateCfg", whole, &RegenRegenerateStateCfg, py::arg("args"), py::arg("cf"));
  flashpy::def_host_call(m, "BwdGenStateCfg", whole, &BwdGenStateCfg, py::arg("args"), py::arg("cf"));
  m.def("ForbidBl1CoherentChk", &ForbidBl1CoherentChk, py::arg("base_or_top_cf"));
  m.def("BaseIniCoherentChk", &BaseIniCoherentChk, py::arg("basecf"));
  m.def("FwdGenIniCoherentChk", &FwdGenIniCoherentChk, py::arg("cf"));
  m.def("BwdGenIniCoherentChk", &BwdGenIniCoherentChk, py::arg("cf"));
  flashpy::def_host_call(m, "RegenRESCfg", whole, &RegenRESCfg, py::arg("args"), py::arg("cf"), py::arg("section_x"));
  flashpy::def_host_call(m, "RegenApdnResImgs", whole, &RegenApdnResImgs, py::arg("args"), py::arg("cf"));
  flashpy::def_host_call(m, "RegenCfgPkgFlxs", whole, &RegenCfgPkgFlxs, py::arg("args"), py::arg("cf"));
  flashpy::def_host_call(m, "BwdClearPkgFlxs", whole, &BwdClearPkgFlxs, py::arg("args"), py::arg("cf"));
  // The writers of the file take the host's own record, as a command does:
  // a Tessary.Args as it is, any other object read into the command's copy.
  const auto writer = [&m](const char* name, auto write) {
    // RegenRecordFields runs here, once for each writer while the module is being set up, not at
    // each host call. The remaining HostCall settings keep their defaults. The lambda holds m by
    // reference, so it must not be kept beyond this body.
    flashpy::def_host_call(m, name, {.reads = RegenRecordFields()}, write, py::arg("args"));
  };
  // These four take the record and no document, unlike PrSelGenProdSelCfg below, which takes cf
  // too and uses the whole-record setting.
  writer("FwdGenCfgFile", &FwdGenCfgFile);
  writer("BwdGenCfgFile", &BwdGenCfgFile);
  writer("PrSelGenCfgfile", &PrSelGenCfgfile);
  writer("RegenCfgFile", &RegenCfgFile);
  flashpy::def_host_call(m, "PrSelGenProdSelCfg", whole, &PrSelGenProdSelCfg, py::arg("args"), py::arg("cf"));
}
