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

// Adds the regeneration-mode operations to the CVantrel class already on the module. Most are
// def_op bindings: each call copies the host's record, releases the GIL and takes host_mutex
// before the member runs.
FLASHPY_PART(Vantrel, 20, regen) {
  // The time limit is read and set by module functions that receive no controller, so it is not a
  // setting of one CVantrel object.
  m.def("GetPackerTimeLimitMs", &GetPackerTimeLimitMs);
  m.def("SetPackerTimeLimitMs", &SetPackerTimeLimitMs, py::arg("ms"));

  // Raises if the model share has not yet put CVantrel on the module.
  Controller c = controller(m);
  using V = CVantrel;
  def_op(c, "PkgPostExtRegenMode", &V::PkgPostExtRegenMode);
  def_op(c, "PkgPostExtRgMdProc", &V::PkgPostExtRgMdProc);
  def_op(c, "PkgExtRgMdSync", &V::PkgExtRgMdSync);
  def_op(c, "PkgExtRgMdChkTgt", &V::PkgExtRgMdChkTgt);
  def_op(c, "PkgExtRgMdDumpRec", &V::PkgExtRgMdDumpRec);
  def_op(c, "PkgRgMdRegenData", &V::PkgRgMdRegenData);
  def_op(c, "PkgRgRegenStateCfg", &V::PkgRgRegenStateCfg);
  def_op(c, "PkgRgSelProdCfg", &V::PkgRgSelProdCfg);
  def_op(c, "PkgRgStorageCfg", &V::PkgRgStorageCfg);
  def_op(c, "PkgRgBinAndCfg", &V::PkgRgBinAndCfg);
  def_op(c, "PkgRgApndResBinAndCfg", &V::PkgRgApndResBinAndCfg);
  def_op(c, "PkgRgApndResPlaceChk", &V::PkgRgApndResPlaceChk);
  def_op(c, "PkgRgPkgFlexsBinAndCfg", &V::PkgRgPkgFlexsBinAndCfg);
  def_op(c, "PkgRgMdPlaceImages", &V::PkgRgMdPlaceImages);
  def_op(c, "PkgPrSelXPKUsableChk", &V::PkgPrSelXPKUsableChk);
  def_op(c, "PkgGetDumpExtNeed", &V::PkgGetDumpExtNeed);
  def_op(c, "PkgSetPrGenCfgPhase", &V::PkgSetPrGenCfgPhase);
  def_op(c, "PkgSetPostGenCfgPhase", &V::PkgSetPostGenCfgPhase);
  def_op(c, "PkgSetPrGenCfgMasked", &V::PkgSetPrGenCfgMasked);
  def_op(c, "PkgClrPrGenCfgMask", &V::PkgClrPrGenCfgMask);
  def_op(c, "PkgChkRdyForPrSelGen", &V::PkgChkRdyForPrSelGen);
  def_op(c, "PkgChkRdyForPostGen", &V::PkgChkRdyForPostGen);
  def_op(c, "PkgResetDumpExtNeed", &V::PkgResetDumpExtNeed);
  def_op(c, "PkgIncDumpExtNeed", &V::PkgIncDumpExtNeed);
  // Takes one argument after the record, so its keyword is given here; def_op puts it after args.
  def_op(c, "PkgRgRESBinAndCfg", &V::PkgRgRESBinAndCfg, py::arg("section_x"));
  // Without a record def_op does not fit, so locked is used directly. Holding host_mutex keeps the
  // answer from being read in the middle of a load that another thread runs through on_args.
  c.def("PkgModelAnyLoaded", [](V& v) { return locked(v, [&] { return v.PkgModelAnyLoaded(); }); });
}
