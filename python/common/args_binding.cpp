#include "python/common/args_binding.h"

#include <pybind11/stl.h>

#include "config/args.h"
#include "config/trans_para.h"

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
      .def("GetExtFlhPctlGpioLvl", &TrAssoParaClass::GetExtFlhPctlGpioLvl);

  using quillet::TransParaClass;
  py::class_<TransParaClass, std::shared_ptr<TransParaClass>>(m, "TransParaClass")
      .def(py::init<>())
      .def_readwrite("tAssoPara", &TransParaClass::tAssoPara, py::return_value_policy::reference_internal)
      .def("GetAssoPara", py::overload_cast<>(&TransParaClass::GetAssoPara),
           py::return_value_policy::reference_internal);

  using quillet::Args;
  py::class_<Args, std::shared_ptr<Args>>(m, "Args")
      .def(py::init<>())
      .def_readwrite("ap_flash_size", &Args::ap_flash_size)
      .def_readwrite("cp_flash_size", &Args::cp_flash_size)
      .def_readwrite("cp_flash_base_addr", &Args::cp_flash_base_addr)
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
      .def_readwrite("tTransPara", &Args::tTransPara)
      .def_readwrite("prmgrcfg_path", &Args::prmgrcfg_path)
      .def_readwrite("prmgrcfg_path_para", &Args::prmgrcfg_path_para)
      .def_readwrite("tHalvery", &Args::tHalvery)
      .def_readwrite("tXPKPRFrm", &Args::tXPKPRFrm)
      .def_readwrite("xpk_prmgrcfg_path", &Args::xpk_prmgrcfg_path);
}

}  // namespace flashpy
