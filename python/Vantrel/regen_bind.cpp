// Vantrel's regeneration-mode step flow, its work, the item builders, the
// step-machine forwarders and the packer run's time limit.
#include <pybind11/stl.h>

#include "package/packer_run.h"
#include "package/vantrel.h"
#include "python/common/parts.h"
#include "python/Vantrel/controller_ops.h"

namespace py = pybind11;
using namespace vantrel;
using namespace vantrel_py;

FLASHPY_PART(Vantrel, 20, regen) {
  m.def("GetPackerTimeLimitMs", &GetPackerTimeLimitMs);
  m.def("SetPackerTimeLimitMs", &SetPackerTimeLimitMs, py::arg("ms"));

  auto c = py::reinterpret_borrow<flashpy::class_<CVantrel, std::shared_ptr<CVantrel>>>(m.attr("CVantrel"));
  using V = CVantrel;
  for (auto [name, op] : {std::pair<const char*, ArgsOp>{"PkgPostExtRegenMode", &V::PkgPostExtRegenMode},
                          {"PkgPostExtRgMdProc", &V::PkgPostExtRgMdProc},
                          {"PkgExtRgMdSync", &V::PkgExtRgMdSync},
                          {"PkgExtRgMdChkTgt", &V::PkgExtRgMdChkTgt},
                          {"PkgExtRgMdDumpRec", &V::PkgExtRgMdDumpRec},
                          {"PkgRgMdRegenData", &V::PkgRgMdRegenData},
                          {"PkgRgRegenStateCfg", &V::PkgRgRegenStateCfg},
                          {"PkgRgSelProdCfg", &V::PkgRgSelProdCfg},
                          {"PkgRgStorageCfg", &V::PkgRgStorageCfg},
                          {"PkgRgBinAndCfg", &V::PkgRgBinAndCfg},
                          {"PkgRgApndResBinAndCfg", &V::PkgRgApndResBinAndCfg},
                          {"PkgRgApndResPlaceChk", &V::PkgRgApndResPlaceChk},
                          {"PkgRgPkgFlexsBinAndCfg", &V::PkgRgPkgFlexsBinAndCfg},
                          {"PkgRgMdPlaceImages", &V::PkgRgMdPlaceImages},
                          {"PkgPrSelXPKUsableChk", &V::PkgPrSelXPKUsableChk},
                          {"PkgGetDumpExtNeed", &V::PkgGetDumpExtNeed},
                          {"PkgSetPrGenCfgPhase", &V::PkgSetPrGenCfgPhase},
                          {"PkgSetPostGenCfgPhase", &V::PkgSetPostGenCfgPhase},
                          {"PkgSetPrGenCfgMasked", &V::PkgSetPrGenCfgMasked},
                          {"PkgClrPrGenCfgMask", &V::PkgClrPrGenCfgMask},
                          {"PkgChkRdyForPrSelGen", &V::PkgChkRdyForPrSelGen},
                          {"PkgChkRdyForPostGen", &V::PkgChkRdyForPostGen}})
    def_args_op(c, name, op);
  c.def("PkgResetDumpExtNeed", args_op("PkgResetDumpExtNeed", &V::PkgResetDumpExtNeed), py::arg("args"));
  c.def("PkgIncDumpExtNeed", args_op("PkgIncDumpExtNeed", &V::PkgIncDumpExtNeed), py::arg("args"));
  c.def("PkgRgRESBinAndCfg", args_op("PkgRgRESBinAndCfg", &V::PkgRgRESBinAndCfg), py::arg("args"), py::arg("section_x"));
  c.def("PkgModelAnyLoaded", [](V& v) { return locked(v, [&] { return v.PkgModelAnyLoaded(); }); });
}
