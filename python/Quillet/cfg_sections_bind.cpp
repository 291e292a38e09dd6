// Quillet share: the section loaders (storage layout, flexible and resident
// images, package section and product sub-selection).
#include <pybind11/stl.h>

#include "config/cfg_sections.h"
#include "config/state.h"
#include "python/common/parts.h"
#include "python/common/host_calls.h"

namespace py = pybind11;
using namespace quillet;

namespace {

// The host's form of a loader that takes a load's context: the context of
// the top configuration file at the call, over the module's records.
template <auto F, class... A>
int64_t at_top(Args& args, const IniDocument& conf, A... a) {
  RecordsEdit edit;
  return F(args, LoadCtxAtTop(conf, edit.records()), a...);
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
  const flashpy::HostCall whole = flashpy::kWholeRecord;
  const auto args = py::arg("args");
  const auto conf = py::arg("conf");
  flashpy::def_host_call(m, "LoadStorFrIniCfg", whole, &at_top<&LoadStorFrIniCfg>, args, conf);
  m.def("ParseIniExtStorItem", flashpy::released_records(&ParseIniExtStorItem), py::arg("ext_stor_item_str"),
        py::arg("tStorage"));
  flashpy::def_host_call(m, "LoadStorCfg", whole, &at_top<&LoadStorCfg>, args, conf);
  flashpy::def_host_call(m, "LoadStorFrPrCfg", whole, &at_top<&LoadStorFrPrCfg>, args, conf);
  flashpy::def_host_call(m, "CompSeqFlxChocFile", whole, &CompSeqFlxChocFile, args, py::arg("chocfilepath"), py::arg("compseq_full_content"),
        py::arg("compseq_forced"));
  flashpy::def_host_call(m, "LoadFlxChocByOrderedIndex", whole, &at_top<&LoadFlxChocByOrderedIndex, TFleximg&>, args, conf, py::arg("fleximg"));
  flashpy::def_host_call(m, "LoadFlxChocByCompareSeq", whole, &at_top<&LoadFlxChocByCompareSeq, TFleximg&>, args, conf, py::arg("fleximg"));
  flashpy::def_host_call(m, "ChkRaiseFlxChocPath", whole, &on_records<&ChkRaiseFlxChocPath, TFleximg&>, args, py::arg("fleximg"));
  flashpy::def_host_call(m, "LoadFlex", whole, &at_top<&LoadFlex>, args, conf);
  flashpy::def_host_call(m, "LoadFlxChoiceInfo", whole, &at_top<&LoadFlxChoiceInfo, TFleximg&>, args, conf, py::arg("fleximg"));
  flashpy::def_host_call(m, "ChkValidForFlxChoc", whole, &ChkValidForFlxChoc, args, py::arg("fleximg"));
  flashpy::def_host_call(m, "RaiseForcedFlxNotExistErr", whole, &on_records<&RaiseForcedFlxNotExistErr, const TFleximg&>,
                         args, py::arg("fleximg"));
  flashpy::def_host_call(m, "LoadAppendResImgs", whole, &at_top<&LoadAppendResImgs>, args, conf);
  m.def("TstMatchApndResImgSect", flashpy::released_records(&TstMatchApndResImgSect), conf, py::arg("cur_sect_key"));
  flashpy::def_host_call(m, "LoadPkgFlx", whole, &at_top<&LoadPkgFlx>, args, conf);
  flashpy::def_host_call(m, "LoadPkgInfo", whole, &at_top<&LoadPkgInfo>, args, conf);
  flashpy::def_host_call(m, "LoadPkgSubSel", whole, &at_top<&LoadPkgSubSel>, args, conf);
  flashpy::def_host_call(m, "LdPkgSubSelXPKRec", whole, &reading_records<&LdPkgSubSelXPKRec, const IniDocument&>, args, conf);
  flashpy::def_host_call(m, "ChkAndLdDefaultXPK", whole, &reading_records<&ChkAndLdDefaultXPK, const IniDocument&>, args, conf);
}
