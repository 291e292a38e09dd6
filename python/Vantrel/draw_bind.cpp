// Vantrel share: the draw-mode single pass, the draw roll-back flow with its
// configuration data, and the backup and restore dictionary.
#include <pybind11/stl.h>

#include "python/Vantrel/controller_ops.h"
#include "python/common/host_lists.h"
#include "python/common/parts.h"

using namespace vantrel_py;

FLASHPY_PART(Vantrel, 61, draw) {
  auto c = py::reinterpret_borrow<flashpy::class_<CVantrel, std::shared_ptr<CVantrel>>>(m.attr("CVantrel"));
  for (auto [name, op] : {std::pair<const char*, ArgsOp>{"PkgPostExtDrawMode", &CVantrel::PkgPostExtDrawMode},
                          {"PkgPostExtDrRollProc", &CVantrel::PkgPostExtDrRollProc},
                          {"PkgDrRollMdSync", &CVantrel::PkgDrRollMdSync},
                          {"PkgDrRollMdDumpRec", &CVantrel::PkgDrRollMdDumpRec},
                          {"PkgPostExtDrawRollMd", &CVantrel::PkgPostExtDrawRollMd},
                          {"PkgDrRollMdGenData", &CVantrel::PkgDrRollMdGenData},
                          {"PkgDrRollMdGenStateCfg", &CVantrel::PkgDrRollMdGenStateCfg},
                          {"PkgRgRegenBkupCfg", &CVantrel::PkgRgRegenBkupCfg},
                          {"PkgDrRollMdGenBkupCfg", &CVantrel::PkgDrRollMdGenBkupCfg}})
    def_args_op(c, name, op);
  c.def("PkgDrRollMdGenStorCfg", flashpy::host_call("PkgDrRollMdGenStorCfg", flashpy::kWholeRecord, &CVantrel::PkgDrRollMdGenStorCfg), py::arg("args"));
  c.def(
      "PkgBackupDictFill",
      [](const CVantrel& v, py::object a) {
        auto [code, map] = flashpy::on_host_record("PkgBackupDictFill", flashpy::kWholeRecord, a,
                                                   [&](const Args& x) { return v.PkgBackupDictFill(x); });
        return py::make_tuple(code, flashpy::to_host(map));  // section -> (option, option), in order
      },
      py::arg("args"));
}
