// Quillet share: the section loaders (storage layout, flexible and resident
// images, package section and product sub-selection).
#include <pybind11/stl.h>

#include "config/cfg_sections.h"
#include "config/state.h"
#include "python/common/parts.h"
#include "python/common/host_gil.h"

namespace py = pybind11;
using namespace quillet;

namespace {

// The host's form of a loader that takes a load's context: the context of
// the top configuration file at the call, over the module's records.
template <auto F>
int64_t at_top(Args& args, const IniDocument& conf) {
  RecordsEdit edit;
  return F(args, LoadCtxAtTop(conf, edit.records()));
}
template <auto F>
int64_t at_top_img(Args& args, const IniDocument& conf, TFleximg& fleximg) {
  RecordsEdit edit;
  return F(args, LoadCtxAtTop(conf, edit.records()), fleximg);
}
// The same for a step that fills the records without a context.
template <auto F, class... A>
int64_t on_records(Args& args, A... a) {
  RecordsEdit edit;
  return F(args, edit.records(), a...);
}
// A step that only reads them: the committed records, nothing committed.
template <auto F, class... A>
int64_t reading_records(Args& args, A... a) {
  return F(args, *CommittedRecords(), a...);
}

}  // namespace

FLASHPY_PART(Quillet, 20, cfg_sections) {
  using release = py::call_guard<flashpy::NoGil>;
  const auto args = py::arg("args");
  const auto conf = py::arg("conf");
  m.def("LoadStorFrIniCfg", &at_top<&LoadStorFrIniCfg>, args, conf, release());
  m.def("ParseIniExtStorItem", &ParseIniExtStorItem, py::arg("ext_stor_item_str"), py::arg("tStorage"), release());
  m.def("LoadStorCfg", &at_top<&LoadStorCfg>, args, conf, release());
  m.def("LoadStorFrPrCfg", &at_top<&LoadStorFrPrCfg>, args, conf, release());
  m.def("CompSeqFlxChocFile", &CompSeqFlxChocFile, args, py::arg("chocfilepath"), py::arg("compseq_full_content"),
        py::arg("compseq_forced"), release());
  m.def("LoadFlxChocByOrderedIndex", &at_top_img<&LoadFlxChocByOrderedIndex>, args, conf, py::arg("fleximg"), release());
  m.def("LoadFlxChocByCompareSeq", &at_top_img<&LoadFlxChocByCompareSeq>, args, conf, py::arg("fleximg"), release());
  m.def("ChkRaiseFlxChocPath", &on_records<&ChkRaiseFlxChocPath, TFleximg&>, args, py::arg("fleximg"), release());
  m.def("LoadFlex", &at_top<&LoadFlex>, args, conf, release());
  m.def("LoadFlxChoiceInfo", &at_top_img<&LoadFlxChoiceInfo>, args, conf, py::arg("fleximg"), release());
  m.def("ChkValidForFlxChoc", &ChkValidForFlxChoc, args, py::arg("fleximg"), release());
  m.def("RaiseForcedFlxNotExistErr", &on_records<&RaiseForcedFlxNotExistErr, const TFleximg&>, args,
        py::arg("fleximg"), release());
  m.def("LoadAppendResImgs", &at_top<&LoadAppendResImgs>, args, conf, release());
  m.def("TstMatchApndResImgSect", &TstMatchApndResImgSect, conf, py::arg("cur_sect_key"), release());
  m.def("LoadPkgFlx", &at_top<&LoadPkgFlx>, args, conf, release());
  m.def("LoadPkgInfo", &at_top<&LoadPkgInfo>, args, conf, release());
  m.def("LoadPkgSubSel", &at_top<&LoadPkgSubSel>, args, conf, release());
  m.def("LdPkgSubSelXPKRec", &reading_records<&LdPkgSubSelXPKRec, const IniDocument&>, args, conf, release());
  m.def("ChkAndLdDefaultXPK", &reading_records<&ChkAndLdDefaultXPK, const IniDocument&>, args, conf, release());
}
