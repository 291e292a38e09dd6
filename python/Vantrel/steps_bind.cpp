// Vantrel share: the package step entry, the pre-extraction step and the
// product-selection steps with their configuration data.
#include "python/Vantrel/controller_ops.h"
#include "python/common/parts.h"

using namespace vantrel_py;

FLASHPY_PART(Vantrel, 60, steps) {
  auto c = py::reinterpret_borrow<flashpy::class_<CVantrel, std::shared_ptr<CVantrel>>>(m.attr("CVantrel"));
  for (auto [name, op] : {std::pair<const char*, ArgsOp>{"Pkg2Img", &CVantrel::Pkg2Img},
                          {"PkgPreExtract", &CVantrel::PkgPreExtract},
                          {"PkgPreExtProc", &CVantrel::PkgPreExtProc},
                          {"PkgProdSelFlow", &CVantrel::PkgProdSelFlow},
                          {"PkgProdSelGen", &CVantrel::PkgProdSelGen},
                          {"PkgPrSelGenData", &CVantrel::PkgPrSelGenData},
                          {"PkgPrSelGenProdCfg", &CVantrel::PkgPrSelGenProdCfg}})
    def_args_op(c, name, op);
  c.def("PkgPreExtDrMdCoherentChk",
        [](CVantrel& v) { return locked(v, [&] { return v.PkgPreExtDrMdCoherentChk(); }); });
  c.def("PkgProdSelLoad", flashpy::host_call("PkgProdSelLoad", flashpy::kWholeRecord, &CVantrel::PkgProdSelLoad), py::arg("args"));
  c.def("PkgPrSelGenXPKNeed", flashpy::host_call("PkgPrSelGenXPKNeed", flashpy::kWholeRecord, &CVantrel::PkgPrSelGenXPKNeed), py::arg("args"));
  c.def("PkgPrSelGenXPKDPRM", flashpy::host_call("PkgPrSelGenXPKDPRM", flashpy::kWholeRecord, &CVantrel::PkgPrSelGenXPKDPRM), py::arg("args"));
}
