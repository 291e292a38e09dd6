// Vantrel share: the package step entry, the pre-extraction step and the
// product-selection steps with their configuration data.
#include "python/Vantrel/controller_ops.h"
#include "python/common/parts.h"

using namespace vantrel_py;

// Adds the step operations to CVantrel, which the model share must have bound first. A step called
// through def_op holds host_mutex until it returns, so a second host thread's step on the same
// controller waits for it.
FLASHPY_PART(Vantrel, 60, steps) {
  Controller c = controller(m);
  using V = CVantrel;
  def_op(c, "Pkg2Img", &V::Pkg2Img);
  def_op(c, "PkgPreExtract", &V::PkgPreExtract);
  def_op(c, "PkgPreExtProc", &V::PkgPreExtProc);
  def_op(c, "PkgProdSelFlow", &V::PkgProdSelFlow);
  def_op(c, "PkgProdSelGen", &V::PkgProdSelGen);
  def_op(c, "PkgPrSelGenData", &V::PkgPrSelGenData);
  def_op(c, "PkgPrSelGenProdCfg", &V::PkgPrSelGenProdCfg);
  // Takes no record, so it is bound by locked, which still releases the GIL and takes host_mutex.
  c.def("PkgPreExtDrMdCoherentChk",
        [](V& v) { return locked(v, [&] { return v.PkgPreExtDrMdCoherentChk(); }); });
  flashpy::def_host_call(c, "PkgProdSelLoad", flashpy::kWholeRecord, &V::PkgProdSelLoad, py::arg("args"));
  flashpy::def_host_call(c, "PkgPrSelGenXPKNeed", flashpy::kWholeRecord, &V::PkgPrSelGenXPKNeed, py::arg("args"));
  flashpy::def_host_call(c, "PkgPrSelGenXPKDPRM", flashpy::kWholeRecord, &V::PkgPrSelGenXPKDPRM, py::arg("args"));
}
