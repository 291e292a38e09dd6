#include "python/common/args_records_binding.h"

#include <pybind11/stl.h>

#include "python/common/bind_member.h"
#include "python/common/host_lists.h"

#include "args/ld_call_para.h"
#include "args/section_records.h"
#include "args/trans_para.h"
#include "product/halvery.h"

namespace flashpy {

namespace py = pybind11;

namespace {

// A member of a section record that the field list declares.
#define BIND_RECORD_FIELD(atype, aname, adefault, rtype, rname, rdefault, norm, dump) \
  bind_member(cls, #rname, &Rec::rname);
// The association fields, on the association record and on the source
// record that declares them.
#define BIND_ASSO_FIELD(type, name, adefault, rdefault, decl, getter) bind_member(cls, #name, &Rec::name);
#define BIND_ASSO_RECORD_FIELD(type, name, adefault, rdefault, decl, getter) BIND_ASSO_RECORD_##decl(name)
#define BIND_ASSO_RECORD_own(name) bind_member(cls, #name, &Rec::name);
#define BIND_ASSO_RECORD_listed(name)
#define BIND_GETTER(type, name, getter) cls.def(#getter, &Rec::getter, py::return_value_policy::reference_internal);
#define BIND_ASSO_GETTER(type, name, adefault, rdefault, decl, getter) ASSO_IF_GETTER(getter, BIND_GETTER, type, name)

// The record lists of the configuration, as host lists of shared records.
void bind_record_lists(py::module_& m) {
  bind_record_list<support::RecordList<quillet::USBHwidClass>>(m, "USBHwidList");
  bind_record_list<support::RecordList<quillet::LinePara>>(m, "LineParaList");
  bind_record_list<support::RecordList<quillet::TResidentImg>>(m, "TResidentImgList");
  bind_record_list<support::RecordList<quillet::TFleximg>>(m, "TFleximgList");
  bind_record_list<support::RecordList<quillet::TPkgFlximg>>(m, "TPkgFlximgList");
  bind_record_map<support::RecordMap<sallow::StorResClass>>(m, "StorResDict");
}

}  // namespace

void bind_args_records(py::module_& m) {
  bind_record_lists(m);
  def_copies(py::class_<quillet::USBHwidClass, std::shared_ptr<quillet::USBHwidClass>>(m, "USBHwidClass"))
      .def(py::init<std::string, std::string>(), py::arg("vid_str"), py::arg("pid_str"))
      .def_readwrite("usb_vid", &quillet::USBHwidClass::usb_vid)
      .def_readwrite("usb_pid", &quillet::USBHwidClass::usb_pid)
      .def("GetVIDInt", &quillet::USBHwidClass::GetVIDInt);

  def_copies(py::class_<quillet::FlxFLNotExistErrInfo>(m, "FlxFLNotExistErrInfo"))
      .def(py::init<>())
      .def_readwrite("err_val", &quillet::FlxFLNotExistErrInfo::err_val)
      .def_readwrite("err_filename", &quillet::FlxFLNotExistErrInfo::err_filename)
      .def_readwrite("err_filepath", &quillet::FlxFLNotExistErrInfo::err_filepath)
      .def_readwrite("err_stepinfo", &quillet::FlxFLNotExistErrInfo::err_stepinfo)
      .def("reset", &quillet::FlxFLNotExistErrInfo::reset)
      .def("GetErrVal", &quillet::FlxFLNotExistErrInfo::GetErrVal);

  {
    using Rec = quillet::TrAssoParaClass;
    auto cls = def_copies(py::class_<Rec>(m, "TrAssoParaClass"));
    cls.def(py::init<>())
        .def_property("tHalvery", held_get(&Rec::tHalvery), held_set(&Rec::tHalvery))
        .def_property("tXPKPRFrm", held_get(&Rec::tXPKPRFrm), held_set(&Rec::tXPKPRFrm));
    ASSO_EACH_FIELD(BIND_ASSO_FIELD)
    ASSO_EACH_FIELD(BIND_ASSO_GETTER)
    cls.def("GetHalvery", [](const quillet::TrAssoParaClass& a) { return a.tHalvery.shared(); })
      .def("GetXPKPRFrm", [](const quillet::TrAssoParaClass& a) { return a.tXPKPRFrm.shared(); })
      .def("GetBREQIAsdvSup", &quillet::TrAssoParaClass::GetBREQIAsdvSup)
      .def("reset", &quillet::TrAssoParaClass::reset)
      .def("GetPrSelStorOvwrSup", &quillet::TrAssoParaClass::GetPrSelStorOvwrSup)
      .def("ChkStorFrIniCfgSuc", &quillet::TrAssoParaClass::ChkStorFrIniCfgSuc)
      .def("ChkStorFrPrCfgSuc", &quillet::TrAssoParaClass::ChkStorFrPrCfgSuc)
      .def("GetExtStorByType", &quillet::TrAssoParaClass::GetExtStorByType, py::arg("stor_type_str"));
  }

  def_copies(py::class_<quillet::TransSubAParaClass>(m, "TransSubAParaClass"))
      .def(py::init<>())
      .def_readwrite("filter_embedusb", &quillet::TransSubAParaClass::filter_embedusb)
      .def_readwrite("filter_externcom", &quillet::TransSubAParaClass::filter_externcom)
      .def_property("embedusb_hwid_list", flashpy::member_get(&quillet::TransSubAParaClass::embedusb_hwid_list), flashpy::member_set(&quillet::TransSubAParaClass::embedusb_hwid_list))
      .def_property("filter_explicitcom_list", flashpy::member_get(&quillet::TransSubAParaClass::filter_explicitcom_list), flashpy::member_set(&quillet::TransSubAParaClass::filter_explicitcom_list))
      .def_readwrite("assist_second_port_cmd", &quillet::TransSubAParaClass::assist_second_port_cmd)
      .def("reset", &quillet::TransSubAParaClass::reset)
      .def("GetEmbUsbHwidList", &quillet::TransSubAParaClass::GetEmbUsbHwidList, py::return_value_policy::reference_internal)
      .def("GetFilterExplictComList", &quillet::TransSubAParaClass::GetFilterExplictComList, py::return_value_policy::reference_internal)
      .def("GetAssSndPortCmd", &quillet::TransSubAParaClass::GetAssSndPortCmd);

  def_copies(py::class_<quillet::TransAssoLdRslt>(m, "TransAssoLdRslt"))
      .def(py::init<>())
      .def_readwrite("t_flxfile_not_exit_errinfo", &quillet::TransAssoLdRslt::t_flxfile_not_exit_errinfo)
      .def("reset", &quillet::TransAssoLdRslt::reset)
      .def("GetFlxFLNotExistErrInfo", &quillet::TransAssoLdRslt::GetFlxFLNotExistErrInfo, py::return_value_policy::reference_internal);

  def_copies(py::class_<quillet::TransParaClass, std::shared_ptr<quillet::TransParaClass>>(m, "TransParaClass"))
      .def(py::init<>())
      .def_readwrite("AutoTerminateList", &quillet::TransParaClass::AutoTerminateList)
      .def_readwrite("AutoModeNotSupport", &quillet::TransParaClass::AutoModeNotSupport)
      .def_readwrite("tAssoPara", &quillet::TransParaClass::tAssoPara)
      .def_readwrite("tTransSubAPara", &quillet::TransParaClass::tTransSubAPara)
      .def_readwrite("tTransAssoLdRslt", &quillet::TransParaClass::tTransAssoLdRslt)
      .def("GetAssoPara", py::overload_cast<>(&quillet::TransParaClass::GetAssoPara), py::return_value_policy::reference_internal)
      .def("GetTrSubAPara", py::overload_cast<>(&quillet::TransParaClass::GetTrSubAPara), py::return_value_policy::reference_internal)
      .def("GetAssoLdRslt", py::overload_cast<>(&quillet::TransParaClass::GetAssoLdRslt), py::return_value_policy::reference_internal);

  {
    using Rec = quillet::Tconfig;
    auto cls = def_copies(py::class_<Rec>(m, "Tconfig"));
    cls.def(py::init<>());
    ARGS_CONFIG_FIELDS(BIND_RECORD_FIELD)
    cls.def_property("embedusb_hwid_list", flashpy::member_get(&quillet::Tconfig::embedusb_hwid_list), flashpy::member_set(&quillet::Tconfig::embedusb_hwid_list));
  }

  def_copies(py::class_<quillet::LinePara, std::shared_ptr<quillet::LinePara>>(m, "LinePara"))
      .def(py::init<>())
      .def_readwrite("port", &quillet::LinePara::port)
      .def_readwrite("valid", &quillet::LinePara::valid)
      .def_readwrite("idx", &quillet::LinePara::idx)
      .def_readwrite("snd_ass_port", &quillet::LinePara::snd_ass_port);

  def_copies(py::class_<quillet::LineConfig>(m, "LineConfig"))
      .def(py::init<>())
      .def_property("tLineList", flashpy::member_get(&quillet::LineConfig::tLineList), flashpy::member_set(&quillet::LineConfig::tLineList))
      .def_readwrite("linenum", &quillet::LineConfig::linenum)
      .def("Reset", &quillet::LineConfig::Reset)
      .def("AddLine", &quillet::LineConfig::AddLine, py::arg("tLinePara"))
      .def("IsPortExist", &quillet::LineConfig::IsPortExist, py::arg("portname"))
      .def("IsSndAssPortExist", &quillet::LineConfig::IsSndAssPortExist, py::arg("portname"));

  {
    using Rec = quillet::SubSelInfo;
    auto cls = def_copies(py::class_<Rec>(m, "SubSelInfo"));
    cls.def(py::init<>());
    ASSO_SELINFO_FIELDS(BIND_ASSO_RECORD_FIELD)
    cls.def("reset", &Rec::reset);
  }

  {
    using Rec = quillet::PackageInfo;
    auto cls = def_copies(py::class_<Rec>(m, "PackageInfo"));
    cls.def(py::init<>());
    ARGS_PACKAGE_INFO_FIELDS(BIND_RECORD_FIELD)
    ASSO_PACKAGE_INFO_FIELDS(BIND_ASSO_RECORD_FIELD)
    cls.def_readwrite("arg_extract_opt", &quillet::PackageInfo::arg_extract_opt)
        .def_readwrite("arg_pkg_path_opt", &quillet::PackageInfo::arg_pkg_path_opt)
        .def_readwrite("arg_info_path_opt", &quillet::PackageInfo::arg_info_path_opt)
        .def_readwrite("arg_extract_dir_opt", &quillet::PackageInfo::arg_extract_dir_opt)
        .def_readwrite("selinfo", &quillet::PackageInfo::selinfo)
        .def_readwrite("support_products_list", &quillet::PackageInfo::support_products_list)
        .def("reset", &quillet::PackageInfo::reset)
        .def("load_default", &quillet::PackageInfo::load_default)
        .def("StoreAndTestRegenedV", &quillet::PackageInfo::StoreAndTestRegenedV, py::arg("regened_state"))
        .def("valid_exe", &quillet::PackageInfo::valid_exe)
        .def("valid_pkg", &quillet::PackageInfo::valid_pkg);
  }

  {
    using Rec = quillet::TSecurity;
    auto cls = def_copies(py::class_<Rec>(m, "TSecurity"));
    cls.def(py::init<>());
    ARGS_SECURITY_FIELDS(BIND_RECORD_FIELD)
  }

  {
    using Rec = quillet::TAgimg;
    auto cls = def_copies(py::class_<Rec>(m, "TAgimg"));
    cls.def(py::init<>());
    ARGS_AGIMG_FIELDS(BIND_RECORD_FIELD)
  }

  {
    using Rec = quillet::TBlimg;
    auto cls = def_copies(py::class_<Rec>(m, "TBlimg"));
    cls.def(py::init<>());
    ARGS_BLIMG_FIELDS(BIND_RECORD_FIELD)
  }

  {
    using Rec = quillet::TBl2img;
    auto cls = def_copies(py::class_<Rec>(m, "TBl2img"));
    cls.def(py::init<>());
    ARGS_BL2IMG_FIELDS(BIND_RECORD_FIELD)
    cls.def("reset", &quillet::TBl2img::reset);
  }

  {
    using Rec = quillet::TSysimg;
    auto cls = def_copies(py::class_<Rec>(m, "TSysimg"));
    cls.def(py::init<>());
    ARGS_SYSIMG_FIELDS(BIND_RECORD_FIELD)
  }

  {
    using Rec = quillet::TCPSysimg;
    auto cls = def_copies(py::class_<Rec>(m, "TCPSysimg"));
    cls.def(py::init<>());
    ARGS_CP_SYSIMG_FIELDS(BIND_RECORD_FIELD)
  }

  {
    using Rec = quillet::StorageCfg;
    auto cls = def_copies(py::class_<Rec>(m, "StorageCfg"));
    cls.def(py::init<>());
    ARGS_STORAGE_CFG_FIELDS(BIND_RECORD_FIELD)
    ASSO_STORAGE_CFG_FIELDS(BIND_ASSO_RECORD_FIELD)
    cls.def_readwrite("ap_flash_base_addr", &quillet::StorageCfg::ap_flash_base_addr)
        .def("reset", &quillet::StorageCfg::reset);
  }

  {
    using Rec = quillet::TControl;
    auto cls = def_copies(py::class_<Rec>(m, "TControl"));
    cls.def(py::init<>());
    ARGS_CONTROL_FIELDS(BIND_RECORD_FIELD)
    ASSO_CONTROL_FIELDS(BIND_ASSO_RECORD_FIELD)
    cls.def_readwrite("auto_terminate_list", &quillet::TControl::auto_terminate_list)
        .def_readwrite("automode_not_support", &quillet::TControl::automode_not_support)
        .def_readwrite("assist_second_port_cmd", &quillet::TControl::assist_second_port_cmd);
  }

  def_copies(py::class_<quillet::TPreLoadPara>(m, "TPreLoadPara"))
      .def(py::init<>())
      .def_readwrite("ap_flash_size", &quillet::TPreLoadPara::ap_flash_size)
      .def_readwrite("cp_flash_size", &quillet::TPreLoadPara::cp_flash_size)
      .def_readwrite("cp_flash_base_addr", &quillet::TPreLoadPara::cp_flash_base_addr);

  def_copies(py::class_<quillet::TResidentImg, std::shared_ptr<quillet::TResidentImg>>(m, "TResidentImg"))
      .def(py::init<>())
      .def_readwrite("resimg_name", &quillet::TResidentImg::resimg_name)
      .def_readwrite("filepath", &quillet::TResidentImg::filepath)
      .def_readwrite("burnaddr", &quillet::TResidentImg::burnaddr)
      .def_readwrite("loadskip", &quillet::TResidentImg::loadskip)
      .def_readwrite("appended_resident_idx", &quillet::TResidentImg::appended_resident_idx)
      .def_readwrite("opt_storage_type_str", &quillet::TResidentImg::opt_storage_type_str)
      .def_readwrite("bindtype", &quillet::TResidentImg::bindtype)
      .def("valid", &quillet::TResidentImg::valid);

  def_copies(py::class_<quillet::TFleximg, std::shared_ptr<quillet::TFleximg>>(m, "TFleximg"))
      .def(py::init<>())
      .def_readwrite("flexname", &quillet::TFleximg::flexname)
      .def_readwrite("filepath", &quillet::TFleximg::filepath)
      .def_readwrite("burnaddr", &quillet::TFleximg::burnaddr)
      .def_readwrite("opt_storage_type_str", &quillet::TFleximg::opt_storage_type_str)
      .def_readwrite("bindtype", &quillet::TFleximg::bindtype)
      .def_readwrite("file_optional_or_forced", &quillet::TFleximg::file_optional_or_forced)
      .def_readwrite("lost_but_forced_valid", &quillet::TFleximg::lost_but_forced_valid)
      .def_readwrite("choose_path_by_chipid", &quillet::TFleximg::choose_path_by_chipid)
      .def_property("flx_choice_item_list", flashpy::member_get(&quillet::TFleximg::flx_choice_item_list), flashpy::member_set(&quillet::TFleximg::flx_choice_item_list))
      .def_readwrite("choice_universal_data_size", &quillet::TFleximg::choice_universal_data_size)
      .def_readwrite("select_chipid_mode", &quillet::TFleximg::select_chipid_mode)
      .def_readwrite("chocflx_lost_but_frc_valid", &quillet::TFleximg::chocflx_lost_but_frc_valid)
      .def_readwrite("flxchoc_allow_getattr_dbg", &quillet::TFleximg::flxchoc_allow_getattr_dbg)
      .def("ChkLostButForceValid", &quillet::TFleximg::ChkLostButForceValid)
      .def("ChkFlxChocLostButFrcValid", &quillet::TFleximg::ChkFlxChocLostButFrcValid)
      .def("SetFlxChocLostButFrcValid", &quillet::TFleximg::SetFlxChocLostButFrcValid)
      .def("ChkFlxChoosePathByCidOn", &quillet::TFleximg::ChkFlxChoosePathByCidOn)
      .def("IsOptStorTypeForCP", &quillet::TFleximg::IsOptStorTypeForCP)
      .def("IsOptStorTypeForAP", &quillet::TFleximg::IsOptStorTypeForAP)
      .def("chk_valid_for_flxchoc", &quillet::TFleximg::chk_valid_for_flxchoc)
      .def("valid", &quillet::TFleximg::valid)
      .def("SetLostButForceValid", &quillet::TFleximg::SetLostButForceValid)
      .def("ClrAllChoiceInfo", &quillet::TFleximg::ClrAllChoiceInfo);

  def_copies(py::class_<quillet::TPkgFlximg, std::shared_ptr<quillet::TPkgFlximg>>(m, "TPkgFlximg"))
      .def(py::init<>())
      .def_readwrite("flexname", &quillet::TPkgFlximg::flexname)
      .def_readwrite("filepath", &quillet::TPkgFlximg::filepath)
      .def_readwrite("burnaddr", &quillet::TPkgFlximg::burnaddr)
      .def_readwrite("opt_storage_type_str", &quillet::TPkgFlximg::opt_storage_type_str)
      .def_readwrite("bindtype", &quillet::TPkgFlximg::bindtype)
      .def("valid", &quillet::TPkgFlximg::valid);

  using quillet::LdCallParaClass;
  using L = LdCallParaClass;
  def_copies(py::class_<L, std::shared_ptr<L>>(m, "LdCallParaClass"))
      .def(py::init<>())
      .def_readonly_static("invalid_para", &L::invalid_para)
      .def_readonly_static("internal_empty_ass_para", &L::internal_empty_ass_para)
      .def_readonly_static("pkg2img_calling_ass_para", &L::pkg2img_calling_ass_para)
      .def_readonly_static("update_real_chipinfo_ass_para", &L::update_real_chipinfo_ass_para)
      .def_readonly_static("p2iload_invalid_step", &L::p2iload_invalid_step)
      .def_readonly_static("p2iload_prepare_step", &L::p2iload_prepare_step)
      .def_readonly_static("p2iload_prsel_gen_step", &L::p2iload_prsel_gen_step)
      .def_readonly_static("p2iload_pkgregen_step", &L::p2iload_pkgregen_step)
      .def_readwrite("cur_assigned_para", &L::cur_assigned_para)
      .def_readwrite("p2iload_cur_step", &L::p2iload_cur_step)
      .def_readwrite("p2iload_prepstep_hitcnt", &L::p2iload_prepstep_hitcnt)
      .def_readwrite("p2iload_prselgen_hitcnt", &L::p2iload_prselgen_hitcnt)
      .def_readwrite("p2iload_pkgregen_hitcnt", &L::p2iload_pkgregen_hitcnt)
      .def_readwrite("p2iload_prepstep_hiterr", &L::p2iload_prepstep_hiterr)
      .def_readwrite("p2iload_prselgen_hiterr", &L::p2iload_prselgen_hiterr)
      .def_readwrite("p2iload_pkgregen_hiterr", &L::p2iload_pkgregen_hiterr)
      .def_readwrite("p2iload_prsel_load_chged", &L::p2iload_prsel_load_chged)
      .def_readwrite("p2iload_prep_log_pend", &L::p2iload_prep_log_pend)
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
