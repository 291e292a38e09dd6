// Corrand: the step machine of a package-to-image run and its regenerated items.
#include <pybind11/stl.h>

#include "product/corrand.h"
#include "python/common/bind_members.h"
#include "python/common/start_up.h"
#include "python/common/host_lists.h"
#include "python/common/log_binding.h"
#include "python/common/pyhost.h"

namespace py = pybind11;
using namespace corrand;

// Gives a Python host the configuration records, the backup map and the step machine of a run. A
// host gathers settings in PkgRgCfgInfo as sections of items, reads them back as Python copies,
// and moves a PkgRgMdSynCtl through its steps, marking steps as succeeded or failed. Both types
// can be copied in two ways, with the records shared or with records of their own. Sets and dicts
// handed out are built for the call, so editing them does not change the C++ state;
// SetBkupRestoreDict is the one method that also writes its result back into the dict it was
// given.
FLASHPY_MODULE(Corrand, m) {
  flashpy::init_module(m);
  // Loaded before anything is bound, so that whatever Tessary registers is in place when the
  // classes below are set up.
  py::module_::import("Tessary");
  start_module();
  flashpy::set_module_logger(m, std::make_shared<ventry::LogMgr>(), ModName);

  flashpy::bind_container<BackupMap>(m, "BkupRestoreDict");

  flashpy::def_members(flashpy::class_<PkgRgCfgItem>(m, "PkgRgCfgItem"))
      .def(py::init<std::string, std::string>(), py::arg("key"), py::arg("val"));

  // The shared_ptr holder lets C++ code and Python own the same object together, so neither side
  // can free it while the other still uses it.
  flashpy::record<ProductCfg, std::shared_ptr<ProductCfg>>(m, "ProductCfg")
      .def("reset", &ProductCfg::reset)
      .def("SetOptCpStorSup", &ProductCfg::SetOptCpStorSup);

  // A copy shares the records the original holds; a deep copy has its own.
  auto shallow = [](const auto& t) { return std::make_shared<std::remove_cvref_t<decltype(t)>>(t); };
  // The unnamed handle takes the second argument of a deep copy and is ignored: DeepCopy() works
  // from the C++ object alone.
  auto deep = [](const auto& t, py::handle) { return t.DeepCopy(); };
  flashpy::record<PkgRgCfgInfo, std::shared_ptr<PkgRgCfgInfo>>(m, "PkgRgCfgInfo", shallow, deep)
      .def("reset", &PkgRgCfgInfo::reset)
      .def("AddPkgApndResImgSet", &PkgRgCfgInfo::AddPkgApndResImgSet, py::arg("img_type"))
      .def("GetPkgApndResImgSet", [](const PkgRgCfgInfo& s) { return py::set(py::cast(s.GetPkgApndResImgSet())); })
      .def("AppendItem", &PkgRgCfgInfo::AppendItem, py::arg("section_x"), py::arg("item_x"))
      .def("GetCfgKeys", &PkgRgCfgInfo::GetCfgKeys)
      .def(
          "GetSectionItems",
          [](const PkgRgCfgInfo& s, const std::string& section) -> py::object {
            // A null pointer means there is no such section and becomes None, while a section
            // without items becomes an empty dict, so a host can tell the two apart. The dict is a
            // copy; keys added to it or removed from it stay out of the collection.
            const SectionItems* items = s.GetSectionItems(section);
            return items ? py::object(py::dict(py::cast(*items))) : py::object(py::none());
          },
          py::arg("section_x"))
      .def("SetCfgChgVal", &PkgRgCfgInfo::SetCfgChgVal, py::arg("val"))
      .def("SetCfgChged", &PkgRgCfgInfo::SetCfgChged)
      .def("GetCfgChgVal", &PkgRgCfgInfo::GetCfgChgVal)
      .def_property_readonly("cfg_dict",
                             [](const PkgRgCfgInfo& s) {
                               // Read-only views: the items change through AppendItem only.
                               py::object view = py::module_::import("types").attr("MappingProxyType");
                               // Both levels are wrapped. With only the outer view, a host could
                               // write into the dict of a section and lose the change without
                               // notice, as that dict is a copy. Everything is rebuilt at each
                               // read, so a view kept from earlier does not show items appended
                               // since.
                               py::dict d;
                               for (const auto& [section, items] : s.cfg_dict)
                                 d[py::str(section)] = view(py::dict(py::cast(items)));
                               return view(d);
                             })
      .def_property_readonly("pkg_apnd_resimg_set",
                             [](const PkgRgCfgInfo& s) { return py::frozenset(py::cast(s.pkg_apnd_resimg_set)); })
      .def("SetBkupRestoreDict", &PkgRgCfgInfo::SetBkupRestoreDict, py::arg("fwd_backup_cur_dict").noconvert())
      // A host dict is filled in place; the collection keeps a map of its rows.
      .def(
          "SetBkupRestoreDict",
          [](PkgRgCfgInfo& s, py::dict d) {
            // This overload serves a plain dict, as the one above takes a BackupMap without
            // conversion. The rows are copied into a new map, which the call works on and may keep
            // through the shared pointer. If reading the rows or the call itself throws, the
            // host's dict is still as it was passed, because it is only touched afterwards.
            auto map = std::make_shared<BackupMap>();
            flashpy::from_host(*map, d);
            int r = s.SetBkupRestoreDict(map);
            // Emptied first, because update alone would leave rows that the call has dropped. With
            // rows a and b going in and only a left in the map, the host's dict ends with a alone.
            // It stays the same dict object, so other references to it see the result too.
            d.clear();
            d.attr("update")(flashpy::to_host(*map));
            return r;
          },
          py::arg("fwd_backup_cur_dict"))
      .def("GetBkupRestoreDict", &PkgRgCfgInfo::GetBkupRestoreDict);

  // Kept in a variable because the macro below and the previous-step checks add further methods to
  // the same class.
  auto c = flashpy::record<PkgRgMdSynCtl, std::shared_ptr<PkgRgMdSynCtl>>(m, "PkgRgMdSynCtl", shallow, deep);
  c.def_readonly_static("step_idle", &PkgRgMdSynCtl::step_idle)
      .def_readonly_static("step_product_sel_gen", &PkgRgMdSynCtl::step_product_sel_gen)
      .def_readonly_static("step_product_sel_load", &PkgRgMdSynCtl::step_product_sel_load)
      .def_readonly_static("step_prextract", &PkgRgMdSynCtl::step_prextract)
      .def_readonly_static("step_postextract", &PkgRgMdSynCtl::step_postextract)
      .def_readonly_static("step_regen", &PkgRgMdSynCtl::step_regen)
      .def_readonly_static("step_reload", &PkgRgMdSynCtl::step_reload)
      .def_readonly_static("step_tgtsyn", &PkgRgMdSynCtl::step_tgtsyn)
      .def_readonly_static("step_dumprec", &PkgRgMdSynCtl::step_dumprec)
      .def_readonly_static("none_gen_cfg_phase", &PkgRgMdSynCtl::none_gen_cfg_phase)
      .def_readonly_static("prod_sel_gen_cfg_phase", &PkgRgMdSynCtl::prod_sel_gen_cfg_phase)
      .def_readonly_static("post_ext_gen_cfg_phase", &PkgRgMdSynCtl::post_ext_gen_cfg_phase)
      .def("reset", &PkgRgMdSynCtl::reset)
      .def("GetCurStep", &PkgRgMdSynCtl::GetCurStep)
      .def("GetFirstStepVal", &PkgRgMdSynCtl::GetFirstStepVal)
      .def("GetPreExtStepVal", &PkgRgMdSynCtl::GetPreExtStepVal)
      .def("GetPostExtStepVal", &PkgRgMdSynCtl::GetPostExtStepVal)
      .def("GetLastStepVal", &PkgRgMdSynCtl::GetLastStepVal)
      .def("SetCurStepVal", &PkgRgMdSynCtl::SetCurStepVal, py::arg("step_val"))
      .def("SetCurPostExtStep", &PkgRgMdSynCtl::SetCurPostExtStep)
      .def("SetCurRegenStep", &PkgRgMdSynCtl::SetCurRegenStep)
      .def("SetCurReloadStep", &PkgRgMdSynCtl::SetCurReloadStep)
      .def("SetCurTgtSynStep", &PkgRgMdSynCtl::SetCurTgtSynStep)
      .def("SetCurDumpRecStep", &PkgRgMdSynCtl::SetCurDumpRecStep)
      .def("GetSucBitMap", &PkgRgMdSynCtl::GetSucBitMap)
      .def("GetFailBitMap", &PkgRgMdSynCtl::GetFailBitMap)
      .def("ChkPreExtSuc", &PkgRgMdSynCtl::ChkPreExtSuc)
      .def("ResetDumpNeedStepsCnt", &PkgRgMdSynCtl::ResetDumpNeedStepsCnt)
      .def("IncDumpNeedStepsCnt", &PkgRgMdSynCtl::IncDumpNeedStepsCnt)
      .def("GetDumpNeedStepsCnt", &PkgRgMdSynCtl::GetDumpNeedStepsCnt)
      .def("SetPrSelGenCfgPhase", &PkgRgMdSynCtl::SetPrSelGenCfgPhase)
      .def("SetPostGenCfgPhase", &PkgRgMdSynCtl::SetPostGenCfgPhase)
      .def("FinPrSelGenCfgPhase", &PkgRgMdSynCtl::FinPrSelGenCfgPhase)
      .def("FinPostGenCfgPhase", &PkgRgMdSynCtl::FinPostGenCfgPhase)
      .def("ChkPrSelGenCfgPhase", &PkgRgMdSynCtl::ChkPrSelGenCfgPhase)
      .def("ChkPostGenCfgPhase", &PkgRgMdSynCtl::ChkPostGenCfgPhase)
      .def("ChkRdyForPrSelGenCfg", &PkgRgMdSynCtl::ChkRdyForPrSelGenCfg)
      .def("ChkRdyForPostGenCfg", &PkgRgMdSynCtl::ChkRdyForPostGenCfg)
      .def("SetPrSelGenCfgMasked", &PkgRgMdSynCtl::SetPrSelGenCfgMasked)
      .def("ClrPrSelGenCfgMask", &PkgRgMdSynCtl::ClrPrSelGenCfgMask)
      .def("ChkPrSelGenCfgMskInternal", &PkgRgMdSynCtl::ChkPrSelGenCfgMskInternal)
      .def("ChkPrSelGenCfgMasked", &PkgRgMdSynCtl::ChkPrSelGenCfgMasked)
      .def("GetPrSelCfgUpdFlag", &PkgRgMdSynCtl::GetPrSelCfgUpdFlag)
      .def("SetPrSelCfgUpdFlag", &PkgRgMdSynCtl::SetPrSelCfgUpdFlag, py::arg("val"))
      .def("GetRegenTgtCopyUpdFlag", &PkgRgMdSynCtl::GetRegenTgtCopyUpdFlag)
      .def("SetRegenTgtCopyUpdFlag", &PkgRgMdSynCtl::SetRegenTgtCopyUpdFlag, py::arg("val"))
      .def("GetRegenCfgUpdFlag", &PkgRgMdSynCtl::GetRegenCfgUpdFlag)
      .def("SetRegenCfgUpdFlag", &PkgRgMdSynCtl::SetRegenCfgUpdFlag, py::arg("val"))
      .def("GetCargSyncMode", &PkgRgMdSynCtl::GetCargSyncMode)
      .def("SetCargSyncMode", &PkgRgMdSynCtl::SetCargSyncMode, py::arg("val"))
      .def("GetDrMdRollCondHit", &PkgRgMdSynCtl::GetDrMdRollCondHit)
      .def("SetDrMdRollCondHit", &PkgRgMdSynCtl::SetDrMdRollCondHit, py::arg("val"));

// Makes four methods from one step name by joining tokens and string literals:
// FLASH_STEP_NAMES(Regen) binds ChkCurStepRegen, SetRegenSuc, SetRegenFail and ChkRegenAvail to
// the C++ methods spelled the same way. A name that has no such methods fails to compile instead
// of going missing at run time. It relies on the local variable c.
#define FLASH_STEP_NAMES(N)                                                  \
  c.def("ChkCurStep" #N, &PkgRgMdSynCtl::ChkCurStep##N)                      \
      .def("Set" #N "Suc", &PkgRgMdSynCtl::Set##N##Suc)                      \
      .def("Set" #N "Fail", &PkgRgMdSynCtl::Set##N##Fail)                    \
      .def("Chk" #N "Avail", &PkgRgMdSynCtl::Chk##N##Avail);
  // A new step needs a line here and, if another step can follow it, a ChkPrevStep entry below.
  // That second list is not the same set: it has Idle, which gets no success or failure methods
  // here, and it lacks DumpRec.
  FLASH_STEP_NAMES(PrSelGen)
  FLASH_STEP_NAMES(PrSelLoad)
  FLASH_STEP_NAMES(PreExt)
  FLASH_STEP_NAMES(PostExt)
  FLASH_STEP_NAMES(Regen)
  FLASH_STEP_NAMES(Reload)
  FLASH_STEP_NAMES(TgtSyn)
  FLASH_STEP_NAMES(DumpRec)
#undef FLASH_STEP_NAMES
  c.def("ChkPrevStepIdle", &PkgRgMdSynCtl::ChkPrevStepIdle)
      .def("ChkPrevStepPrSelGen", &PkgRgMdSynCtl::ChkPrevStepPrSelGen)
      .def("ChkPrevStepPrSelLoad", &PkgRgMdSynCtl::ChkPrevStepPrSelLoad)
      .def("ChkPrevStepPreExt", &PkgRgMdSynCtl::ChkPrevStepPreExt)
      .def("ChkPrevStepPostExt", &PkgRgMdSynCtl::ChkPrevStepPostExt)
      .def("ChkPrevStepRegen", &PkgRgMdSynCtl::ChkPrevStepRegen)
      .def("ChkPrevStepReload", &PkgRgMdSynCtl::ChkPrevStepReload)
      .def("ChkPrevStepTgtSyn", &PkgRgMdSynCtl::ChkPrevStepTgtSyn);
}
