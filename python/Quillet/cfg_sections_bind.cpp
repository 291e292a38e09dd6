// Quillet share: the section loaders (storage layout, flexible and resident
// images, package section and product sub-selection).
#include <pybind11/stl.h>

#include "config/cfg_sections.h"
#include "python/common/parts.h"

namespace py = pybind11;
using namespace quillet;

FLASHPY_PART(Quillet, 20, cfg_sections) {
  using release = py::call_guard<py::gil_scoped_release>;
  const auto args = py::arg("args");
  const auto conf = py::arg("conf");
  m.def("LoadStorFrIniCfg", &LoadStorFrIniCfg, args, conf, release());
  m.def("ParseIniExtStorItem", &ParseIniExtStorItem, py::arg("ext_stor_item_str"), py::arg("tStorage"), release());
  m.def("LoadStorCfg", &LoadStorCfg, args, conf, release());
  m.def("LoadStorFrPrCfg", &LoadStorFrPrCfg, args, conf, release());
  m.def("CompSeqFlxChocFile", &CompSeqFlxChocFile, args, py::arg("chocfilepath"), py::arg("compseq_full_content"),
        py::arg("compseq_forced"), release());
  m.def("LoadFlxChocByOrderedIndex", &LoadFlxChocByOrderedIndex, args, conf, py::arg("fleximg"), release());
  m.def("LoadFlxChocByCompareSeq", &LoadFlxChocByCompareSeq, args, conf, py::arg("fleximg"), release());
  m.def("ChkRaiseFlxChocPath", &ChkRaiseFlxChocPath, args, py::arg("fleximg"), release());
  m.def("LoadFlex", &LoadFlex, args, conf, release());
  m.def("LoadFlxChoiceInfo", &LoadFlxChoiceInfo, args, conf, py::arg("fleximg"), release());
  m.def("ChkValidForFlxChoc", &ChkValidForFlxChoc, args, py::arg("fleximg"), release());
  m.def("RaiseForcedFlxNotExistErr", &RaiseForcedFlxNotExistErr, args, py::arg("fleximg"), release());
  m.def("LoadAppendResImgs", &LoadAppendResImgs, args, conf, release());
  m.def("TstMatchApndResImgSect", &TstMatchApndResImgSect, conf, py::arg("cur_sect_key"), release());
  m.def("LoadPkgFlx", &LoadPkgFlx, args, conf, release());
  m.def("LoadPkgInfo", &LoadPkgInfo, args, conf, release());
  m.def("LoadPkgSubSel", &LoadPkgSubSel, args, conf, release());
  m.def("LdPkgSubSelXPKRec", &LdPkgSubSelXPKRec, args, conf, release());
  m.def("ChkAndLdDefaultXPK", &ChkAndLdDefaultXPK, args, conf, release());
}
