// Quillet share: rewriting config.ini.
#include "config/regen.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "python/common/host_gil.h"

namespace py = pybind11;
using namespace quillet;

FLASHPY_PART(Quillet, 20, regen) {
  auto rel = py::call_guard<flashpy::NoGil>();
  m.def("RegenItemTestAndSetVal", &RegenItemTestAndSetVal, py::arg("cf"), py::arg("section_x"), py::arg("key_x"),
        py::arg("val_x"));
  m.def("RegenItemTestMiss", &RegenItemTestMiss, py::arg("cf"), py::arg("section_x"), py::arg("key_x"));
  m.def("RegenItemChkRegened", &RegenItemChkRegened, py::arg("cf"), py::arg("section_x"), py::arg("key_x"));
  m.def("RegenChkCfgRegened", &RegenChkCfgRegened, py::arg("args"), py::arg("cf"));
  m.def("RegenRegenerateStateCfg", &RegenRegenerateStateCfg, py::arg("args"), py::arg("cf"));
  m.def("BwdGenStateCfg", &BwdGenStateCfg, py::arg("args"), py::arg("cf"));
  m.def("ForbidBl1CoherentChk", &ForbidBl1CoherentChk, py::arg("base_or_top_cf"));
  m.def("BaseIniCoherentChk", &BaseIniCoherentChk, py::arg("basecf"));
  m.def("FwdGenIniCoherentChk", &FwdGenIniCoherentChk, py::arg("cf"));
  m.def("BwdGenIniCoherentChk", &BwdGenIniCoherentChk, py::arg("cf"));
  m.def("RegenRESCfg", &RegenRESCfg, py::arg("args"), py::arg("cf"), py::arg("section_x"));
  m.def("RegenApdnResImgs", &RegenApdnResImgs, py::arg("args"), py::arg("cf"));
  m.def("RegenCfgPkgFlxs", &RegenCfgPkgFlxs, py::arg("args"), py::arg("cf"));
  m.def("BwdClearPkgFlxs", &BwdClearPkgFlxs, py::arg("args"), py::arg("cf"));
  m.def("FwdGenCfgFile", &FwdGenCfgFile, py::arg("args"), rel);
  m.def("BwdGenCfgFile", &BwdGenCfgFile, py::arg("args"), rel);
  m.def("PrSelGenCfgfile", &PrSelGenCfgfile, py::arg("args"), rel);
  m.def("RegenCfgFile", &RegenCfgFile, py::arg("args"), rel);
  m.def("PrSelGenProdSelCfg", &PrSelGenProdSelCfg, py::arg("args"), py::arg("cf"), rel);
}
