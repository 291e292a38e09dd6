// Vantrel share: the draw-mode single pass, the draw roll-back flow with its
// configuration data, and the backup and restore dictionary.
#include <pybind11/stl.h>

#include "python/Vantrel/controller_ops.h"
#include "python/common/host_lists.h"
#include "python/common/parts.h"

using namespace vantrel_py;

// Extends the CVantrel class that the model share binds: controller(m) reads it from the module as
// an attribute, so that share must have run before this one or the lookup raises. What def_op
// binds goes through on_args, so it works on a copied record with host_mutex held.
FLASHPY_PART(Vantrel, 61, draw) {
  Controller c = controller(m);
  using V = CVantrel;
  def_op(c, "PkgPostExtDrawMode", &V::PkgPostExtDrawMode);
  def_op(c, "PkgPostExtDrRollProc", &V::PkgPostExtDrRollProc);
  def_op(c, "PkgDrRollMdSync", &V::PkgDrRollMdSync);
  def_op(c, "PkgDrRollMdDumpRec", &V::PkgDrRollMdDumpRec);
  def_op(c, "PkgPostExtDrawRollMd", &V::PkgPostExtDrawRollMd);
  def_op(c, "PkgDrRollMdGenData", &V::PkgDrRollMdGenData);
  def_op(c, "PkgDrRollMdGenStateCfg", &V::PkgDrRollMdGenStateCfg);
  def_op(c, "PkgRgRegenBkupCfg", &V::PkgRgRegenBkupCfg);
  def_op(c, "PkgDrRollMdGenBkupCfg", &V::PkgDrRollMdGenBkupCfg);
  flashpy::def_host_call(c, "PkgDrRollMdGenStorCfg", flashpy::kWholeRecord, &V::PkgDrRollMdGenStorCfg, py::arg("args"));
  c.def(
      "PkgBackupDictFill",
      [](const V& v, py::object a) {
        // The code and the map come out of the GIL-free call as plain C++ values; the tuple and
        // the host's form of the map are built after it, when Python objects may be touched again.
        auto [code, map] = flashpy::on_host_record("PkgBackupDictFill", flashpy::kWholeRecord, a,
                                                   [&](const Args& x) { return v.PkgBackupDictFill(x); });
        return py::make_tuple(code, flashpy::to_host(map));  // section -> (option, option), in order
      },
      py::arg("args"));
}
