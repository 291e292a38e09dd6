/*
 * Registers the Python classes for the records nested in the parameter record, along with the list
 * and dict types that hold some of them. bind_args_records first registers the containers and then
 * works through the records, where def_members and def_copies add the members and copy support,
 * and the constructor and methods follow by hand. Records with parts that could be shared are made
 * owners of those parts before the host receives them, and methods that return a nested record
 * give a reference into its parent, so changes made from Python land in the original.
 */
#include "python/common/args_records_binding.h"

#include <pybind11/stl.h>

#include "python/common/args_rows.h"
#include "python/common/bind_member.h"
#include "python/common/bind_members.h"
#include "python/common/host_frames.h"
#include "python/common/host_lists.h"

#include "args/ld_call_para.h"
#include "args/section_records.h"
#include "args/shared_records.h"
#include "args/trans_para.h"
#include "product/asso_frames.h"
#include "product/halvery.h"

namespace flashpy {

namespace py = pybind11;

namespace {

// The association record's readers of its fields.
#define BIND_GETTER(type, name, getter) bind_member_getter(cls, #getter, &Rec::name, &Rec::getter);
// Fits a row of ASSO_EACH_FIELD to BIND_GETTER, dropping the defaults and the declaration, which
// binding does not need. The expansion refers to `cls` and `Rec`, so both names must exist where
// the table is expanded.
#define BIND_ASSO_GETTER(type, name, adefault, rdefault, decl, getter) ASSO_IF_GETTER(getter, BIND_GETTER, type, name)

// The record lists and maps of the configuration, as host lists and dicts of shared records.
void bind_record_lists(flashpy::module_& m) {
  // The record types in these five lists are registered with shared_ptr holders further down. Keep
  // the two in agreement: an element shared between a C++ list and a Python variable needs a
  // holder that can share ownership.
  bind_record_list<Live<args::SharedRecords<args::USBHwidClass>>>(m, "USBHwidList");
  bind_record_list<Live<args::SharedRecords<args::LinePara>>>(m, "LineParaList");
  bind_record_list<Live<args::SharedRecords<args::TResidentImg>>>(m, "TResidentImgList");
  bind_record_list<Live<args::SharedRecords<args::TFleximg>>>(m, "TFleximgList");
  bind_record_list<Live<args::SharedRecords<args::TPkgFlximg>>>(m, "TPkgFlximgList");
  // Keeps the storage records reachable as a dict in place, so a change to an entry is made on the
  // shared record.
  bind_record_map<Live<args::SharedRecordMap<args::StorResClass>>>(m, "StorResDict");
}

}  // namespace

// Called once by bind_args, before Args itself is registered. pybind11 refuses to register the
// same C++ type twice in this way, so each record has its one binding here.
void bind_args_records(flashpy::module_& m) {
  bind_record_lists(m);
  // def_members and def_copies both hand the class back, which is why the remaining definitions
  // can be chained onto them. This record has no empty constructor: Python must supply both id
  // texts.
  def_copies(def_members(flashpy::class_<args::USBHwidClass, std::shared_ptr<args::USBHwidClass>>(m, "USBHwidClass")))
      .def(py::init<std::string, std::string>(), py::arg("vid_str"), py::arg("pid_str"))
      .def("GetVIDInt", &args::USBHwidClass::GetVIDInt);

  def_copies(def_members(flashpy::class_<args::FlxFLNotExistErrInfo>(m, "FlxFLNotExistErrInfo")))
      .def(py::init<>())
      .def("reset", &args::FlxFLNotExistErrInfo::reset)
      .def("GetErrVal", &args::FlxFLNotExistErrInfo::GetErrVal);

  {
    using Rec = args::TrAssoParaClass;
    // The class is kept in a variable, unlike in a plain chain, because the table expansion below
    // produces separate statements that use it.
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "TrAssoParaClass")));
    // A new record comes from the product's defaults and passes through owned_copy, so that parts
    // it shares become its own before the host can change them. The reset below calls own_parts
    // after ResetAssoPara for the same reason: the reset may bring shared parts back in.
    cls.def(py::init([] { return owned_copy(halvery::NewAssoPara()); }));
    ASSO_EACH_FIELD(BIND_ASSO_GETTER)
    cls.def("GetHalvery", frame_get(&Rec::tHalvery))
      .def("GetXPKPRFrm", frame_get(&Rec::tXPKPRFrm))
      .def("GetBREQIAsdvSup", &halvery::ReadBREQIAsdvSup)
      .def("reset", [](Rec& r) { halvery::ResetAssoPara(r); own_parts(r); })
      .def("GetPrSelStorOvwrSup", &args::TrAssoParaClass::GetPrSelStorOvwrSup)
      .def("ChkStorFrIniCfgSuc", &args::TrAssoParaClass::ChkStorFrIniCfgSuc)
      .def("ChkStorFrPrCfgSuc", &args::TrAssoParaClass::ChkStorFrPrCfgSuc)
      .def("GetExtStorByType", [](const Rec& r, const std::string& name) { return item_to_host(r.GetExtStorByType(name)); },
           py::arg("stor_type_str"));
  }

  // The two list getters read the members through member_get and do not call a method of the
  // record, so the lists are shown the way other live members are and not as fresh Python lists.
  def_copies(def_members(flashpy::class_<args::TransSubAParaClass>(m, "TransSubAParaClass")))
      .def(py::init<>())
      .def("reset", &args::TransSubAParaClass::reset)
      .def("GetEmbUsbHwidList", flashpy::member_get(&args::TransSubAParaClass::embedusb_hwid_list))
      .def("GetFilterExplictComList", flashpy::member_get(&args::TransSubAParaClass::filter_explicitcom_list))
      .def("GetAssSndPortCmd", &args::TransSubAParaClass::GetAssSndPortCmd);

  // With reference_internal the host gets the error record inside this result, and the result
  // stays alive as long as that reference does. The default policy would copy a returned
  // reference, and changes to the copy would be lost.
  def_copies(def_members(flashpy::class_<args::TransAssoLdRslt>(m, "TransAssoLdRslt")))
      .def(py::init<>())
      .def("reset", &args::TransAssoLdRslt::reset)
      .def("GetFlxFLNotExistErrInfo", &args::TransAssoLdRslt::GetFlxFLNotExistErrInfo, py::return_value_policy::reference_internal);

  // overload_cast<> without the const tag picks the overload that takes no arguments and is not
  // const, so the host receives parts it can modify. As they refer into the parent, a part fetched
  // from a temporary TransParaClass stays valid after the parent's own variable is gone.
  def_copies(def_members(flashpy::class_<args::TransParaClass, std::shared_ptr<args::TransParaClass>>(m, "TransParaClass")))
      .def(py::init([] { return own_trans_para(halvery::NewTransPara()); }))
      .def("GetAssoPara", py::overload_cast<>(&args::TransParaClass::GetAssoPara), py::return_value_policy::reference_internal)
      .def("GetTrSubAPara", py::overload_cast<>(&args::TransParaClass::GetTrSubAPara), py::return_value_policy::reference_internal)
      .def("GetAssoLdRslt", py::overload_cast<>(&args::TransParaClass::GetAssoLdRslt), py::return_value_policy::reference_internal);

  {
    using Rec = args::Tconfig;
    // The braces limit `Rec` and `cls` to one record, so the same two names can serve each block
    // that follows.
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "Tconfig")));
    cls.def(py::init<>());
  }

  // The shared_ptr holder matches LineParaList, whose entries are shared line records.
  def_copies(def_members(flashpy::class_<args::LinePara, std::shared_ptr<args::LinePara>>(m, "LinePara")))
      .def(py::init<>());

  // The Python names repeat the C++ spelling, so it is Reset here but reset on other records.
  // Names given with py::arg are part of the interface too, since a caller may write
  // AddLine(tLinePara=line).
  def_copies(def_members(flashpy::class_<args::LineConfig>(m, "LineConfig")))
      .def(py::init<>())
      .def("Reset", &args::LineConfig::Reset)
      .def("AddLine", &args::LineConfig::AddLine, py::arg("tLinePara"))
      .def("IsPortExist", &args::LineConfig::IsPortExist, py::arg("portname"))
      .def("IsSndAssPortExist", &args::LineConfig::IsSndAssPortExist, py::arg("portname"));

  {
    using Rec = args::SubSelInfo;
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "SubSelInfo")));
    cls.def(py::init<>());
    // Acts on the record in place, so Python variables that refer to it see the reset values.
    cls.def("reset", &Rec::reset);
  }

  {
    using Rec = args::PackageInfo;
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "PackageInfo")));
    cls.def(py::init<>());
    cls.def("reset", &args::PackageInfo::reset)
        .def("load_default", &args::PackageInfo::load_default)
        .def("StoreAndTestRegenedV", &args::PackageInfo::StoreAndTestRegenedV, py::arg("regened_state"))
        .def("valid_exe", &args::PackageInfo::valid_exe)
        .def("valid_pkg", &args::PackageInfo::valid_pkg);
  }

  {
    using Rec = args::TSecurity;
    // No holder is named for this record, so code that needs to share one through shared_ptr has
    // to name that holder here first.
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "TSecurity")));
    cls.def(py::init<>());
  }

  {
    using Rec = args::TAgimg;
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "TAgimg")));
    cls.def(py::init<>());
  }

  {
    using Rec = args::TBlimg;
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "TBlimg")));
    cls.def(py::init<>());
  }

  {
    using Rec = args::TBl2img;
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "TBl2img")));
    cls.def(py::init<>());
    cls.def("reset", &args::TBl2img::reset);
  }

  {
    using Rec = args::TSysimg;
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "TSysimg")));
    cls.def(py::init<>());
  }

  {
    using Rec = args::TCPSysimg;
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "TCPSysimg")));
    cls.def(py::init<>());
  }

  {
    using Rec = args::StorageCfg;
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "StorageCfg")));
    cls.def(py::init<>());
    cls.def("reset", &args::StorageCfg::reset);
  }

  {
    using Rec = args::TControl;
    auto cls = def_copies(def_members(flashpy::class_<Rec>(m, "TControl")));
    cls.def(py::init<>());
  }

  def_copies(def_members(flashpy::class_<args::TPreLoadPara>(m, "TPreLoadPara")))
      .def(py::init<>());

  // Held by shared_ptr because the entries of TResidentImgList are shared: a record taken out of
  // the list stays usable after the list drops it.
  def_copies(def_members(flashpy::class_<args::TResidentImg, std::shared_ptr<args::TResidentImg>>(m, "TResidentImg")))
      .def(py::init<>())
      .def("valid", &args::TResidentImg::valid);

  // The methods carry no py::arg names, so a method that takes an argument accepts it by position
  // and not by keyword.
  def_copies(def_members(flashpy::class_<args::TFleximg, std::shared_ptr<args::TFleximg>>(m, "TFleximg")))
      .def(py::init<>())
      .def("ChkLostButForceValid", &args::TFleximg::ChkLostButForceValid)
      .def("ChkFlxChocLostButFrcValid", &args::TFleximg::ChkFlxChocLostButFrcValid)
      .def("SetFlxChocLostButFrcValid", &args::TFleximg::SetFlxChocLostButFrcValid)
      .def("ChkFlxChoosePathByCidOn", &args::TFleximg::ChkFlxChoosePathByCidOn)
      .def("IsOptStorTypeForCP", &args::TFleximg::IsOptStorTypeForCP)
      .def("IsOptStorTypeForAP", &args::TFleximg::IsOptStorTypeForAP)
      .def("chk_valid_for_flxchoc", &args::TFleximg::chk_valid_for_flxchoc)
      .def("valid", &args::TFleximg::valid)
      .def("SetLostButForceValid", &args::TFleximg::SetLostButForceValid)
      .def("ClrAllChoiceInfo", &args::TFleximg::ClrAllChoiceInfo);

  // Needs the shared_ptr holder for TPkgFlximgList, in the same way as the two image records
  // above.
  def_copies(def_members(flashpy::class_<args::TPkgFlximg, std::shared_ptr<args::TPkgFlximg>>(m, "TPkgFlximg")))
      .def(py::init<>())
      .def("valid", &args::TPkgFlximg::valid);

  using args::LdCallParaClass;
  using L = LdCallParaClass;
  // The class constants are exposed as read-only static properties: they are read from the class
  // or an instance, and assigning to one from Python raises an error. Binding takes their
  // addresses, so each needs a real definition in C++. __reset__ is an ordinary method in spite of
  // its underscores; Python does not call it by itself.
  def_copies(def_members(flashpy::class_<L, std::shared_ptr<L>>(m, "LdCallParaClass")))
      .def(py::init<>())
      .def_readonly_static("invalid_para", &L::invalid_para)
      .def_readonly_static("internal_empty_ass_para", &L::internal_empty_ass_para)
      .def_readonly_static("pkg2img_calling_ass_para", &L::pkg2img_calling_ass_para)
      .def_readonly_static("update_real_chipinfo_ass_para", &L::update_real_chipinfo_ass_para)
      .def_readonly_static("p2iload_invalid_step", &L::p2iload_invalid_step)
      .def_readonly_static("p2iload_prepare_step", &L::p2iload_prepare_step)
      .def_readonly_static("p2iload_prsel_gen_step", &L::p2iload_prsel_gen_step)
      .def_readonly_static("p2iload_pkgregen_step", &L::p2iload_pkgregen_step)
      .def("__reset__", &L::__reset__)
      .def("ChkParaAssValid", &L::ChkParaAssValid)
      .def("TestAndSetP2ILdStat", &L::TestAndSetP2ILdStat)
      .def("SetP2ICallAssPara", &L::SetP2ICallAssPara)
      .def("SetInterEmptyAssPara", &L::SetInterEmptyAssPara)
      .def("SetP2IPrepLdStep", &L::SetP2IPrepLdStep)
      .def("SetP2IPrSelGenLdStep", &L::SetP2IPrSelGenLdStep)
      .def("SetP2IPkgRgLdStep", &L::SetP2IPkgRgLdStep)
      .def("ChkP2IPrepLdStep", &L::ChkP2IPrepLdStep)
      .def("ChkP2IPrSelGenLdStep", &L::ChkP2IPrSelGenLdStep)
      .def("ChkP2IPkgRgLdStep", &L::ChkP2IPkgRgLdStep)
      .def("SetP2ILdPrepLogPend", &L::SetP2ILdPrepLogPend)
      .def("ClrP2ILdPrepLogPend", &L::ClrP2ILdPrepLogPend)
      .def("ChkP2ILdPrepLogPend", &L::ChkP2ILdPrepLogPend)
      .def("SetP2IPrSelLoadChged", &L::SetP2IPrSelLoadChged)
      .def("ClrP2IPrSelLoadChged", &L::ClrP2IPrSelLoadChged)
      .def("ChkP2IPrSelLoadChged", &L::ChkP2IPrSelLoadChged);
}

}  // namespace flashpy
