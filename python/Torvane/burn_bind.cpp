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

// An operation of the line or of a class it derives from, with the line as self.
template <class C>
void line_op(Line& c, const char* name, int64_t (C::*op)(args::Args&)) {
  c.def(name, flashpy::host_op<FlashOperation>(op), py::arg("args"));
}

}  // namespace

FLASHPY_PART(Torvane, 30, burn) {
  Line c = line_class(m);
  using F = FlashOperation;
  line_op(c, "DownloadBurn", &F::DownloadBurn);
  line_op(c, "DldBurnFlashSpecIMGS", &F::DldBurnFlashSpecIMGS);
  line_op(c, "DldBurnCpFlhSpecIMGS", &F::DldBurnCpFlhSpecIMGS);
  line_op(c, "DldBurnApFlhSpecIMGS", &F::DldBurnApFlhSpecIMGS);
  line_op(c, "DldBurnApndedResImgs", &F::DldBurnApndedResImgs);
  line_op(c, "DownloadBurnOne", &F::DownloadBurnOne);
  line_op(c, "DownldBurnExtImgOne", &F::DownldBurnExtImgOne);
  line_op(c, "DldBurnFlxChocOne", &F::DldBurnFlxChocOne);
  line_op(c, "PreChkFlxChocChipId", &F::PreChkFlxChocChipId);
  line_op(c, "Burn", &F::Burn);
  line_op(c, "BurnOne", &F::BurnOne);
  line_op(c, "EfuseRead", &F::EfuseRead);
  line_op(c, "EfuseBurn", &F::EfuseBurn);
  line_op(c, "EfuseDump", &F::EfuseDump);
  line_op(c, "MemRead", &F::MemRead);
  line_op(c, "MemWrite", &F::MemWrite);
  line_op(c, "ExtStorRead", &F::ExtStorRead);
  line_op(c, "ExtFlhErase", &F::ExtFlhErase);
  line_op(c, "FlashErase", &F::FlashErase);
  line_op(c, "TurnBl1SecDld", &F::TurnBl1SecDld);
  line_op(c, "SysReset", &F::SysReset);
  line_op(c, "SetTermMode", &F::SetTermMode);
  line_op(c, "ExecRunTmCfg", &F::ExecRunTmCfg);
  line_op(c, "FlashUUIDRd", &F::FlashUUIDRd);
  line_op(c, "FetchChipID", &F::FetchChipID);
  line_op(c, "FetchFbDevVer", &F::FetchFbDevVer);
  line_op(c, "EFuseRawBitsRead", &F::EFuseRawBitsRead);
  line_op(c, "EFuseRawBitsBurn", &F::EFuseRawBitsBurn);
  line_op(c, "WCLFuseRawBitsRead", &F::WCLFuseRawBitsRead);
  line_op(c, "WCLFuseRawBitsBurn", &F::WCLFuseRawBitsBurn);
  line_op(c, "WCLTryChkChocFlxChipId", &F::WCLTryChkChocFlxChipId);
  c.def("IsLegalCPImage", flashpy::host_op<F>(&F::IsLegalCPImage), py::arg("args"))
      .def("IsLegalAPImage", flashpy::host_op<F>(&F::IsLegalAPImage), py::arg("args"))
      .def("GetDldMgrLastErr", &F::GetDldMgrLastErr)
      .def("ChkExtStorLocatedImg", flashpy::host_op<F>(&F::ChkExtStorLocatedImg), py::arg("args"))
      .def("DldBurnApndedResImgOne", flashpy::host_op<F>(&F::DldBurnApndedResImgOne), py::arg("args"), py::arg("imginfo"))
      .def("DoQueryAgDld", flashpy::host_op<F>(&F::DoQueryAgDld), py::arg("args"), py::arg("tQueryAgDld"))
      .def("FetchCIdLpcCall", flashpy::host_op<F>(&F::FetchCIdLpcCall), py::arg("args"), py::arg("tLPCMiscFetchCtx"))
      .def("RecWrapCallStepInfo", flashpy::host_op<F>(&F::RecWrapCallStepInfo), py::arg("args"), py::arg("step_info_str"))
      .def("UpdateWrapCallRsp", flashpy::host_op<F>(&F::UpdateWrapCallRsp), py::arg("args"), py::arg("rspstr"))
      .def_property_readonly("BoardStatus", [](F& self) { return self.tLineControl.GetBoardStatus(); })
      // The line's download records by image type.
      .def_property_readonly("DLDStatDict", [](F& self) {
        py::dict d;
        for (auto& [type, stat] : self.tDLDMgr.DLDStatItems()) d[py::str(type)] = stat;
        return d;
      });
}
