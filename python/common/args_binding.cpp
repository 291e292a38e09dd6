#include "python/common/args_binding.h"

#include <pybind11/stl.h>

#include "config/args.h"
#include "config/trans_para.h"
#include "platform/serial_port.h"

namespace flashpy {

namespace py = pybind11;

void bind_args(py::module_& m) {
  using quillet::TrAssoParaClass;
  py::class_<TrAssoParaClass>(m, "TrAssoParaClass")
      .def(py::init<>())
      .def_readwrite("ap_flash_size", &TrAssoParaClass::ap_flash_size)
      .def_readwrite("cp_flash_size", &TrAssoParaClass::cp_flash_size)
      .def_readwrite("pr_runtime_ctrl_en", &TrAssoParaClass::pr_runtime_ctrl_en)
      .def_readwrite("chip_ctl_para_en", &TrAssoParaClass::chip_ctl_para_en)
      .def_readwrite("board_ctl_para_en", &TrAssoParaClass::board_ctl_para_en)
      .def_readwrite("verify_flash_size_need", &TrAssoParaClass::verify_flash_size_need)
      .def_readwrite("io_vol_18_or_33", &TrAssoParaClass::io_vol_18_or_33)
      .def_readwrite("ext_flash_freq_seq", &TrAssoParaClass::ext_flash_freq_seq)
      .def_readwrite("ext_flash_pwrctl_need", &TrAssoParaClass::ext_flash_pwrctl_need)
      .def_readwrite("ext_flash_pwrctl_gpio", &TrAssoParaClass::ext_flash_pwrctl_gpio)
      .def_readwrite("ext_flash_pctlgpio_lvl", &TrAssoParaClass::ext_flash_pctlgpio_lvl)
      .def("GetAPFlhSize", &TrAssoParaClass::GetAPFlhSize)
      .def("GetCPFlhSize", &TrAssoParaClass::GetCPFlhSize)
      .def("GetRunTMCtrlEn", &TrAssoParaClass::GetRunTMCtrlEn)
      .def("GetChipCtlParaEn", &TrAssoParaClass::GetChipCtlParaEn)
      .def("GetBoardCtlParaEn", &TrAssoParaClass::GetBoardCtlParaEn)
      .def("GetVerifyFlhSzNeed", &TrAssoParaClass::GetVerifyFlhSzNeed)
      .def("GetIOVol18Or33", &TrAssoParaClass::GetIOVol18Or33)
      .def("GetExtFlhFreqSeq", &TrAssoParaClass::GetExtFlhFreqSeq)
      .def("GetExtFlhPwrCtlNeed", &TrAssoParaClass::GetExtFlhPwrCtlNeed)
      .def("GetExtFlhPwrCtlGpio", &TrAssoParaClass::GetExtFlhPwrCtlGpio)
      .def("GetExtFlhPctlGpioLvl", &TrAssoParaClass::GetExtFlhPctlGpioLvl)
      .def_readwrite("bl1_sec_dld_support", &TrAssoParaClass::bl1_sec_dld_support)
      .def_readwrite("rom_version_int_append_list", &TrAssoParaClass::rom_version_int_append_list)
      .def_readwrite("bl1ro_version_int_append_list", &TrAssoParaClass::bl1ro_version_int_append_list)
      .def_readwrite("breqi_asdv_sup", &TrAssoParaClass::breqi_asdv_sup)
      .def_readwrite("breqi_trimdump_test_mode", &TrAssoParaClass::breqi_trimdump_test_mode)
      .def("GetBl1SecDldSupport", &TrAssoParaClass::GetBl1SecDldSupport)
      .def("GetBREQIAsdvSup", &TrAssoParaClass::GetBREQIAsdvSup)
      .def("GetBREQITrimDumpTstMd", &TrAssoParaClass::GetBREQITrimDumpTstMd)
      .def_readwrite("ext_stor_list", &TrAssoParaClass::ext_stor_list)
      .def("GetExtStorByType", [](const TrAssoParaClass& a, const std::string& t) -> py::object {
        const auto* s = a.GetExtStorByType(t);
        return s ? py::cast(*s) : py::none();
      });

  using quillet::TransParaClass;
  py::class_<TransParaClass, std::shared_ptr<TransParaClass>>(m, "TransParaClass")
      .def(py::init<>())
      .def_readwrite("tAssoPara", &TransParaClass::tAssoPara, py::return_value_policy::reference_internal)
      .def("GetAssoPara", py::overload_cast<>(&TransParaClass::GetAssoPara),
           py::return_value_policy::reference_internal);

  using quillet::WrapCallCtxClass;
  py::class_<WrapCallCtxClass, std::shared_ptr<WrapCallCtxClass>>(m, "WrapCallCtxClass")
      .def(py::init<>())
      .def_readwrite("CmdStr", &WrapCallCtxClass::CmdStr)
      .def("SetCallParaBytes",
           [](WrapCallCtxClass& w, const py::bytes& b) {
             std::string s = b;
             w.SetCallParaBytes(support::Bytes(s.begin(), s.end()));
           })
      .def("GetCallParaBytes", [](const WrapCallCtxClass& w) {
        const auto& b = w.GetCallParaBytes();
        return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
      });

  using quillet::Args;
  py::class_<Args, std::shared_ptr<Args>>(m, "Args")
      .def(py::init<>())
      .def_readwrite("ap_flash_size", &Args::ap_flash_size)
      .def_readwrite("cp_flash_size", &Args::cp_flash_size)
      .def_readwrite("cp_flash_base_addr", &Args::cp_flash_base_addr)
      .def_readwrite("max_preamble_cnt", &Args::max_preamble_cnt)
      .def_readwrite("rom_version_int", &Args::rom_version_int)
      .def_readwrite("bl1ro_version_int", &Args::bl1ro_version_int)
      .def_readwrite("remap_dld_addr", &Args::remap_dld_addr)
      .def_readwrite("trace", &Args::trace)
      .def_readwrite("test_protocol", &Args::test_protocol)
      .def_readwrite("opt_storage_list", &Args::opt_storage_list)
      .def_readwrite("curve_type", &Args::curve_type)
      .def_readwrite("use_key_union", &Args::use_key_union)
      .def_readwrite("pemfiletype_str", &Args::pemfiletype_str)
      .def_readwrite("keyfile", &Args::keyfile)
      .def_readwrite("keyfilebl", &Args::keyfilebl)
      .def_readwrite("privkeyfile", &Args::privkeyfile)
      .def_readwrite("pubkeyfile", &Args::pubkeyfile)
      .def_readwrite("privkeyfilebl", &Args::privkeyfilebl)
      .def_readwrite("pubkeyfilebl", &Args::pubkeyfilebl)
      .def_readwrite("gkeyfile", &Args::gkeyfile)
      .def_readwrite("gprivkeyfile", &Args::gprivkeyfile)
      .def_readwrite("gpubkeyfile", &Args::gpubkeyfile)
      .def_readwrite("input", &Args::input)
      .def_readwrite("output", &Args::output)
      .def_readwrite("agbaud", &Args::agbaud)
      .def_readwrite("bl1_sec_dld_support", &Args::bl1_sec_dld_support)
      .def_readwrite("sec_nego_force_creat_test", &Args::sec_nego_force_creat_test)
      .def_readwrite("LineId", &Args::LineId)
      .def_readwrite("memaddr", &Args::memaddr)
      .def_readwrite("memlen", &Args::memlen)
      .def_readwrite("memrbf", &Args::memrbf)
      .def_readwrite("memwrf", &Args::memwrf)
      .def_property(
          "wrdata",
          [](const Args& a) -> py::object {
            return a.wrdata ? py::object(py::bytes(reinterpret_cast<const char*>(a.wrdata->data()), a.wrdata->size()))
                            : py::none();
          },
          [](Args& a, py::object v) {
            if (v.is_none()) return a.wrdata.reset();
            std::string s = py::cast<py::bytes>(v);
            a.wrdata = support::Bytes(s.begin(), s.end());
          })
      .def_readwrite("erasetype", &Args::erasetype)
      .def_readwrite("flhstep64k", &Args::flhstep64k)
      .def_readwrite("ext_stor_name", &Args::ext_stor_name)
      .def_readwrite("uuidrbf", &Args::uuidrbf)
      .def_readwrite("ser", &Args::ser)
      .def_readwrite("imgid", &Args::imgid)
      .def_readwrite("tWrapCallCtx", &Args::tWrapCallCtx)
      .def_readwrite("termode_v", &Args::termode_v)
      .def_readwrite("efuserbf", &Args::efuserbf)
      .def_readwrite("efusebin", &Args::efusebin)
      .def_readwrite("turn_blsecdld_cfg_or_test", &Args::turn_blsecdld_cfg_or_test)
      .def_readwrite("turn_blsecdld_limit_incult", &Args::turn_blsecdld_limit_incult)
      .def_readwrite("test_bl_secdld_type", &Args::test_bl_secdld_type)
      .def_readwrite("test_bl_secdld_delay", &Args::test_bl_secdld_delay)
      .def_readwrite("tTransPara", &Args::tTransPara)
      .def_readwrite("prmgrcfg_path", &Args::prmgrcfg_path)
      .def_readwrite("prmgrcfg_path_para", &Args::prmgrcfg_path_para)
      .def_readwrite("tHalvery", &Args::tHalvery)
      .def_readwrite("tXPKPRFrm", &Args::tXPKPRFrm)
      .def_readwrite("xpk_prmgrcfg_path", &Args::xpk_prmgrcfg_path)
      .def_readwrite("headpath", &Args::headpath)
      .def_readwrite("bodypath", &Args::bodypath)
      .def_readwrite("sign_rawhd", &Args::sign_rawhd)
      .def_readwrite("imgtype", &Args::imgtype)
      .def_readwrite("burnaddr", &Args::burnaddr)
      .def_readwrite("sysburnaddr", &Args::sysburnaddr)
      .def_readwrite("blburnaddr", &Args::blburnaddr)
      .def_readwrite("ghash", &Args::ghash)
      .def_readwrite("gpppkg", &Args::gpppkg)
      .def_readwrite("extern_sec_head_used", &Args::extern_sec_head_used)
      .def_readwrite("dribble_dld_en", &Args::dribble_dld_en)
      .def_readwrite("dld_upg_ctrl_valid", &Args::dld_upg_ctrl_valid)
      .def_readwrite("dld_upg_connwait_100ms_cnt", &Args::dld_upg_connwait_100ms_cnt)
      .def_readwrite("dld_upg_ctrlwait_100ms_cnt", &Args::dld_upg_ctrlwait_100ms_cnt)
      .def_readwrite("genhead", &Args::genhead)
      .def_readwrite("pullup_qspi", &Args::pullup_qspi);
}

}  // namespace flashpy
