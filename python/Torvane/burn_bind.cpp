// Torvane: the line's image download and burn, burn flows, single agent
// commands and wrap-call operations.
#include <pybind11/stl.h>

#include "flash/burn/flash_operation.h"
#include "python/common/parts.h"
#include "python/Torvane/host_ops.h"

namespace py = pybind11;

namespace {

using torvane::FlashOperation;
using Line = py::class_<FlashOperation, std::shared_ptr<FlashOperation>>;

// The line class, made here unless an earlier share made it.
Line line_class(py::module_& m) {
  if (py::hasattr(m, "FlashOperation")) return py::reinterpret_borrow<Line>(m.attr("FlashOperation"));
  Line c(m, "FlashOperation");
  c.def(py::init<std::string>(), py::arg("ModName"));
  return c;
}

template <int64_t (FlashOperation::*Op)(args::Args&)>
void line_op(Line& c, const char* name) {
  c.def(name, flashpy::host_op(Op), py::arg("args"));
}

}  // namespace

FLASHPY_PART(Torvane, 30, burn) {
  Line c = line_class(m);
  using F = FlashOperation;
  line_op<&F::DownloadBurn>(c, "DownloadBurn");
  line_op<&F::DldBurnFlashSpecIMGS>(c, "DldBurnFlashSpecIMGS");
  line_op<&F::DldBurnApndedResImgs>(c, "DldBurnApndedResImgs");
  line_op<&F::DownloadBurnOne>(c, "DownloadBurnOne");
  line_op<&F::DownldBurnExtImgOne>(c, "DownldBurnExtImgOne");
  line_op<&F::DldBurnFlxChocOne>(c, "DldBurnFlxChocOne");
  line_op<&F::PreChkFlxChocChipId>(c, "PreChkFlxChocChipId");
  line_op<&F::Burn>(c, "Burn");
  line_op<&F::BurnOne>(c, "BurnOne");
  line_op<&F::EfuseRead>(c, "EfuseRead");
  line_op<&F::EfuseBurn>(c, "EfuseBurn");
  line_op<&F::EfuseDump>(c, "EfuseDump");
  line_op<&F::MemRead>(c, "MemRead");
  line_op<&F::MemWrite>(c, "MemWrite");
  line_op<&F::ExtStorRead>(c, "ExtStorRead");
  line_op<&F::ExtFlhErase>(c, "ExtFlhErase");
  line_op<&F::FlashErase>(c, "FlashErase");
  line_op<&F::TurnBl1SecDld>(c, "TurnBl1SecDld");
  line_op<&F::SysReset>(c, "SysReset");
  line_op<&F::SetTermMode>(c, "SetTermMode");
  line_op<&F::ExecRunTmCfg>(c, "ExecRunTmCfg");
  line_op<&F::FlashUUIDRd>(c, "FlashUUIDRd");
  line_op<&F::FetchChipID>(c, "FetchChipID");
  line_op<&F::FetchFbDevVer>(c, "FetchFbDevVer");
  line_op<&F::EFuseRawBitsRead>(c, "EFuseRawBitsRead");
  line_op<&F::EFuseRawBitsBurn>(c, "EFuseRawBitsBurn");
  line_op<&F::WCLFuseRawBitsRead>(c, "WCLFuseRawBitsRead");
  line_op<&F::WCLFuseRawBitsBurn>(c, "WCLFuseRawBitsBurn");
  line_op<&F::WCLTryChkChocFlxChipId>(c, "WCLTryChkChocFlxChipId");
  c.def("IsLegalCPImage", flashpy::host_op<F>(&F::IsLegalCPImage), py::arg("args"))
      .def("IsLegalAPImage", flashpy::host_op<F>(&F::IsLegalAPImage), py::arg("args"))
      .def("GetDldMgrLastErr", &F::GetDldMgrLastErr)
      .def("ChkExtStorLocatedImg", flashpy::host_op<F>(&F::ChkExtStorLocatedImg), py::arg("args"))
      .def("DldBurnApndedResImgOne", flashpy::host_op<F>(&F::DldBurnApndedResImgOne), py::arg("args"), py::arg("imginfo"))
      .def("FetchCIdLpcCall", flashpy::host_op<F>(&F::FetchCIdLpcCall), py::arg("args"), py::arg("tLPCMiscFetchCtx"))
      .def("RecWrapCallStepInfo", flashpy::host_op<F>(&F::RecWrapCallStepInfo), py::arg("args"), py::arg("step_info_str"))
      .def("UpdateWrapCallRsp", flashpy::host_op<F>(&F::UpdateWrapCallRsp), py::arg("args"), py::arg("rspstr"))
      .def("GetAgDownloadStatus", &F::GetAgDownloadStatus)
      .def_property_readonly("BoardStatus", [](F& self) { return self.tLineControl.GetBoardStatus(); })
      // The line's download records by image type.
      .def_property_readonly("DLDStatDict", [](F& self) {
        py::dict d;
        for (auto& [type, stat] : self.tDLDMgr.DLDStatItems()) d[py::str(type)] = stat;
        return d;
      });
}
