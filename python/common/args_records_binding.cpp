#include "python/common/args_records_binding.h"

#include <pybind11/stl.h>

#include "python/common/args_rows.h"
#include "python/common/bind_member.h"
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

// A member of a section record that the field list declares.
#define BIND_RECORD_FIELD(atype, aname, adefault, rtype, rname, rdefault, norm, dump) \
  bind_member(cls, #rname, &Rec::rname);
// The association fields, on the association record and on the source
// record that declares them.
#define BIND_ASSO_FIELD(type, name, adefault, rdefault, decl, getter) bind_member(cls, #name, &Rec::name);
#define BIND_ASSO_RECORD_FIELD(type, name, adefault, rdefault, decl, getter) BIND_ASSO_RECORD_##decl(name)
#define BIND_ASSO_RECORD_own(name) bind_member(cls, #name, &Rec::name);
#define BIND_ASSO_RECORD_listed(name)
#define BIND_GETTER(type, name, getter) bind_member_getter(cls, #getter, &Rec::name, &Rec::getter);
#define BIND_ASSO_GETTER(type, name, adefault, rdefault, decl, getter) ASSO_IF_GETTER(getter, BIND_GETTER, type, name)

// The record lists and maps of the configuration, as host lists and dicts of shared records.
void bind_record_lists(flashpy::module_& m) {
  bind_record_list<Live<args::SharedRecords<args::USBHwidClass>>>(m, "USBHwidList");
  bind_record_list<Live<args::SharedRecords<args::LinePara>>>(m, "LineParaList");
  bind_record_list<Live<args::SharedRecords<args::TResidentImg>>>(m, "TResidentImgList");
  bind_record_list<Live<args::SharedRecords<args::TFleximg>>>(m, "TFleximgList");
  bind_record_list<Live<args::SharedRecords<args::TPkgFlximg>>>(m, "TPkgFlximgList");
  bind_record_map<Live<args::SharedRecordMap<args::StorResClass>>>(m, "StorResDict");
}

}  // namespace

void bind_args_records(flashpy::module_& m) {
  bind_record_lists(m);
  def_copies(flashpy::class_<args::USBHwidClass, std::shared_ptr<args::USBHwidClass>>(m, "USBHwidClass"))
      .def(py::init<std::string, std::string>(), py::arg("vid_str"), py::arg("pid_str"))
      .def_readwrite("usb_vid", &args::USBHwidClass::usb_vid)
      .def_readwrite("usb_pid", &args::USBHwidClass::usb_pid)
      .def("GetVIDInt", &args::USBHwidClass::GetVIDInt);

  def_copies(flashpy::class_<args::FlxFLNotExistErrInfo>(m, "FlxFLNotExistErrInfo"))
      .def(py::init<>())
      .def_readwrite("err_val", &args::FlxFLNotExistErrInfo::err_val)
      .def_readwrite("err_filename", &args::FlxFLNotExistErrInfo::err_filename)
      .def_readwrite("err_filepath", &args::FlxFLNotExistErrInfo::err_filepath)
      .def_readwrite("err_stepinfo", &args::FlxFLNotExistErrInfo::err_stepinfo)
      .def("reset", &args::FlxFLNotExistErrInfo::reset)
      .def("GetErrVal", &args::FlxFLNotExistErrInfo::GetErrVal);

  {
    using Rec = args::TrAssoParaClass;
    auto cls = def_copies(flashpy::class_<Rec>(m, "TrAssoParaClass"));
    cls.def(py::init([] { return owned_copy(halvery::NewAssoPara()); }))
        .def_property("tHalvery", frame_get(&Rec::tHalvery), frame_set(&Rec::tHalvery))
        .def_property("tXPKPRFrm", frame_get(&Rec::tXPKPRFrm), frame_set(&Rec::tXPKPRFrm));
    ASSO_EACH_FIELD(BIND_ASSO_FIELD)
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

  def_copies(flashpy::class_<args::TransSubAParaClass>(m, "TransSubAParaClass"))
      .def(py::init<>())
      .def_readwrite("filter_embedusb", &args::TransSubAParaClass::filter_embedusb)
      .def_readwrite("filter_externcom", &args::TransSubAParaClass::filter_externcom)
      .def_property("embedusb_hwid_list", flashpy::member_get(&args::TransSubAParaClass::embedusb_hwid_list), flashpy::member_set(&args::TransSubAParaClass::embedusb_hwid_list))
      .def_property("filter_explicitcom_list", flashpy::member_get(&args::TransSubAParaClass::filter_explicitcom_list), flashpy::member_set(&args::TransSubAParaClass::filter_explicitcom_list))
      .def_readwrite("assist_second_port_cmd", &args::TransSubAParaClass::assist_second_port_cmd)
      .def("reset", &args::TransSubAParaClass::reset)
      .def("GetEmbUsbHwidList", flashpy::member_get(&args::TransSubAParaClass::embedusb_hwid_list))
      .def("GetFilterExplictComList", flashpy::member_get(&args::TransSubAParaClass::filter_explicitcom_list))
      .def("GetAssSndPortCmd", &args::TransSubAParaClass::GetAssSndPortCmd);

  def_copies(flashpy::class_<args::TransAssoLdRslt>(m, "TransAssoLdRslt"))
      .def(py::init<>())
      .def_readwrite("t_flxfile_not_exit_errinfo", &args::TransAssoLdRslt::t_flxfile_not_exit_errinfo)
      .def("reset", &args::TransAssoLdRslt::reset)
      .def("GetFlxFLNotExistErrInfo", &args::TransAssoLdRslt::GetFlxFLNotExistErrInfo, py::return_value_policy::reference_internal);

  def_copies(flashpy::class_<args::TransParaClass, std::shared_ptr<args::TransParaClass>>(m, "TransParaClass"))
      .def(py::init([] { return own_trans_para(halvery::NewTransPara()); }))
      .def_readwrite("AutoTerminateList", &args::TransParaClass::AutoTerminateList)
      .def_readwrite("AutoModeNotSupport", &args::TransParaClass::AutoModeNotSupport)
      .def_readwrite("tAssoPara", &args::TransParaClass::tAssoPara)
      .def_readwrite("tTransSubAPara", &args::TransParaClass::tTransSubAPara)
      .def_readwrite("tTransAssoLdRslt", &args::TransParaClass::tTransAssoLdRslt)
      .def("GetAssoPara", py::overload_cast<>(&args::TransParaClass::GetAssoPara), py::return_value_policy::reference_internal)
      .def("GetTrSubAPara", py::overload_cast<>(&args::TransParaClass::GetTrSubAPara), py::return_value_policy::reference_internal)
      .def("GetAssoLdRslt", py::overload_cast<>(&args::TransParaClass::GetAssoLdRslt), py::return_value_policy::reference_internal);

  {
    using Rec = args::Tconfig;
    auto cls = def_copies(flashpy::class_<Rec>(m, "Tconfig"));
    cls.def(py::init<>());
    ARGS_CONFIG_FIELDS(BIND_RECORD_FIELD)
    cls.def_property("embedusb_hwid_list", flashpy::member_get(&args::Tconfig::embedusb_hwid_list), flashpy::member_set(&args::Tconfig::embedusb_hwid_list));
  }

  def_copies(flashpy::class_<args::LinePara, std::shared_ptr<args::LinePara>>(m, "LinePara"))
      .def(py::init<>())
      .def_readwrite("port", &args::LinePara::port)
      .def_readwrite("valid", &args::LinePara::valid)
      .def_readwrite("idx", &args::LinePara::idx)
      .def_readwrite("snd_ass_port", &args::LinePara::snd_ass_port);

  def_copies(flashpy::class_<args::LineConfig>(m, "LineConfig"))
      .def(py::init<>())
      .def_property("tLineList", flashpy::member_get(&args::LineConfig::tLineList), flashpy::member_set(&args::LineConfig::tLineList))
      .def_readwrite("linenum", &args::LineConfig::linenum)
      .def("Reset", &args::LineConfig::Reset)
      .def("AddLine", &args::LineConfig::AddLine, py::arg("tLinePara"))
      .def("IsPortExist", &args::LineConfig::IsPortExist, py::arg("portname"))
      .def("IsSndAssPortExist", &args::LineConfig::IsSndAssPortExist, py::arg("portname"));

  {
    using Rec = args::SubSelInfo;
    auto cls = def_copies(flashpy::class_<Rec>(m, "SubSelInfo"));
    cls.def(py::init<>());
    ASSO_SELINFO_FIELDS(BIND_ASSO_RECORD_FIELD)
    cls.def("reset", &Rec::reset);
  }

  {
    using Rec = args::PackageInfo;
    auto cls = def_copies(flashpy::class_<Rec>(m, "PackageInfo"));
    cls.def(py::init<>());
    ARGS_PACKAGE_INFO_FIELDS(BIND_RECORD_FIELD)
    ASSO_PACKAGE_INFO_FIELDS(BIND_ASSO_RECORD_FIELD)
    cls.def_readwrite("arg_extract_opt", &args::PackageInfo::arg_extract_opt)
        .def_readwrite("arg_pkg_path_opt", &args::PackageInfo::arg_pkg_path_opt)
        .def_readwrite("arg_info_path_opt", &args::PackageInfo::arg_info_path_opt)
        .def_readwrite("arg_extract_dir_opt", &args::PackageInfo::arg_extract_dir_opt)
        .def_readwrite("selinfo", &args::PackageInfo::selinfo)
        .def_readwrite("support_products_list", &args::PackageInfo::support_products_list)
        .def("reset", &args::PackageInfo::reset)
        .def("load_default", &args::PackageInfo::load_default)
        .def("StoreAndTestRegenedV", &args::PackageInfo::StoreAndTestRegenedV, py::arg("regened_state"))
        .def("valid_exe", &args::PackageInfo::valid_exe)
        .def("valid_pkg", &args::PackageInfo::valid_pkg);
  }

  {
    using Rec = args::TSecurity;
    auto cls = def_copies(flashpy::class_<Rec>(m, "TSecurity"));
    cls.def(py::init<>());
    ARGS_SECURITY_FIELDS(BIND_RECORD_FIELD)
  }

  {
    using Rec = args::TAgimg;
    auto cls = def_copies(flashpy::class_<Rec>(m, "TAgimg"));
    cls.def(py::init<>());
    ARGS_AGIMG_FIELDS(BIND_RECORD_FIELD)
  }

  {
    using Rec = args::TBlimg;
    auto cls = def_copies(flashpy::class_<Rec>(m, "TBlimg"));
    cls.def(py::init<>());
    ARGS_BLIMG_FIELDS(BIND_RECORD_FIELD)
  }

  {
    using Rec = args::TBl2img;
    auto cls = def_copies(flashpy::class_<Rec>(m, "TBl2img"));
    cls.def(py::init<>());
    ARGS_BL2IMG_FIELDS(BIND_RECORD_FIELD)
    cls.def("reset", &args::TBl2img::reset);
  }

  {
    using Rec = args::TSysimg;
    auto cls = def_copies(flashpy::class_<Rec>(m, "TSysimg"));
    cls.def(py::init<>());
    ARGS_SYSIMG_FIELDS(BIND_RECORD_FIELD)
  }

  {
    using Rec = args::TCPSysimg;
    auto cls = def_copies(flashpy::class_<Rec>(m, "TCPSysimg"));
    cls.def(py::init<>());
    ARGS_CP_SYSIMG_FIELDS(BIND_RECORD_FIELD)
  }

  {
    using Rec = args::StorageCfg;
    auto cls = def_copies(flashpy::class_<Rec>(m, "StorageCfg"));
    cls.def(py::init<>());
    ARGS_STORAGE_CFG_FIELDS(BIND_RECORD_FIELD)
    ASSO_STORAGE_CFG_FIELDS(BIND_ASSO_RECORD_FIELD)
    cls.def_readwrite("ap_flash_base_addr", &args::StorageCfg::ap_flash_base_addr)
        .def("reset", &args::StorageCfg::reset);
  }

  {
    using Rec = args::TControl;
    auto cls = def_copies(flashpy::class_<Rec>(m, "TControl"));
    cls.def(py::init<>());
    ARGS_CONTROL_FIELDS(BIND_RECORD_FIELD)
    ASSO_CONTROL_FIELDS(BIND_ASSO_RECORD_FIELD)
    cls.def_readwrite("auto_terminate_list", &args::TControl::auto_terminate_list)
        .def_readwrite("automode_not_support", &args::TControl::automode_not_support)
        .def_readwrite("assist_second_port_cmd", &args::TControl::assist_second_port_cmd);
  }

  def_copies(flashpy::class_<args::TPreLoadPara>(m, "TPreLoadPara"))
      .def(py::init<>())
      .def_readwrite("ap_flash_size", &args::TPreLoadPara::ap_flash_size)
      .def_readwrite("cp_flash_size", &args::TPreLoadPara::cp_flash_size)
      .def_readwrite("cp_flash_base_addr", &args::TPreLoadPara::cp_flash_base_addr);

  def_copies(flashpy::class_<args::TResidentImg, std::shared_ptr<args::TResidentImg>>(m, "TResidentImg"))
      .def(py::init<>())
      .def_readwrite("resimg_name", &args::TResidentImg::resimg_name)
      .def_readwrite("filepath", &args::TResidentImg::filepath)
      .def_readwrite("burnaddr", &args::TResidentImg::burnaddr)
      .def_readwrite("loadskip", &args::TResidentImg::loadskip)
      .def_readwrite("appended_resident_idx", &args::TResidentImg::appended_resident_idx)
      .def_readwrite("opt_storage_type_str", &args::TResidentImg::opt_storage_type_str)
      .def_readwrite("bindtype", &args::TResidentImg::bindtype)
      .def("valid", &args::TResidentImg::valid);

  def_copies(flashpy::class_<args::TFleximg, std::shared_ptr<args::TFleximg>>(m, "TFleximg"))
      .def(py::init<>())
      .def_readwrite("flexname", &args::TFleximg::flexname)
      .def_readwrite("filepath", &args::TFleximg::filepath)
      .def_readwrite("burnaddr", &args::TFleximg::burnaddr)
      .def_readwrite("opt_storage_type_str", &args::TFleximg::opt_storage_type_str)
      .def_readwrite("bindtype", &args::TFleximg::bindtype)
      .def_readwrite("file_optional_or_forced", &args::TFleximg::file_optional_or_forced)
      .def_readwrite("lost_but_forced_valid", &args::TFleximg::lost_but_forced_valid)
      .def_readwrite("choose_path_by_chipid", &args::TFleximg::choose_path_by_chipid)
      .def_property("flx_choice_item_list", flashpy::member_get(&args::TFleximg::flx_choice_item_list), flashpy::member_set(&args::TFleximg::flx_choice_item_list))
      .def_readwrite("choice_universal_data_size", &args::TFleximg::choice_universal_data_size)
      .def_readwrite("select_chipid_mode", &args::TFleximg::select_chipid_mode)
      .def_readwrite("chocflx_lost_but_frc_valid", &args::TFleximg::chocflx_lost_but_frc_valid)
      .def_readwrite("flxchoc_allow_getattr_dbg", &args::TFleximg::flxchoc_allow_getattr_dbg)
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

  def_copies(flashpy::class_<args::TPkgFlximg, std::shared_ptr<args::TPkgFlximg>>(m, "TPkgFlximg"))
      .def(py::init<>())
      .def_readwrite("flexname", &args::TPkgFlximg::flexname)
      .def_readwrite("filepath", &args::TPkgFlximg::filepath)
      .def_readwrite("burnaddr", &args::TPkgFlximg::burnaddr)
      .def_readwrite("opt_storage_type_str", &args::TPkgFlximg::opt_storage_type_str)
      .def_readwrite("bindtype", &args::TPkgFlximg::bindtype)
      .def("valid", &args::TPkgFlximg::valid);

  using args::LdCallParaClass;
  using L = LdCallParaClass;
  def_copies(flashpy::class_<L, std::shared_ptr<L>>(m, "LdCallParaClass"))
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
