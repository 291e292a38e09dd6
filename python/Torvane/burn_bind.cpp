// Torvane: the line's image download and burn and burn flows (the burn's
// entry table), single agent commands and wrap-call operations.
#include <pybind11/stl.h>

#include <variant>

#include "flash/burn/burner.h"
#include "python/common/parts.h"
#include "python/Torvane/host_ops.h"

namespace py = pybind11;

namespace {

using torvane::Burner;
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

// A burn entry as a method of the line: one set taken at the call, the
// entry run on a burner of it.
template <class R, class A0, class... A>
auto burn_method(R (Burner::*op)(A0, A...)) {
  return flashpy::records([op](FlashOperation& self, py::object args, A... a) -> R {
    return flashpy::on_line_call(self, args, [&](args::Args& x) -> R { return self.OnBurner(op, x, a...); });
  });
}

template <class Op>
void def_burn_entry(Line& c, const char* name, Op op) {
  c.def(name, burn_method(op), py::arg("args"));
}
void def_burn_entry(Line& c, const char* name, int64_t (Burner::*op)(args::Args&, const Burner::ImgPtr&)) {
  c.def(name, burn_method(op), py::arg("args"), py::arg("imginfo"));
}

}  // namespace

FLASHPY_PART(Torvane, 30, burn) {
  Line c = line_class(m);
  using F = FlashOperation;
  for (const torvane::BurnEntry& e : torvane::kBurnEntries)
    std::visit([&](auto op) { def_burn_entry(c, e.name, op); }, e.op);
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
  c.def("GetDldMgrLastErr", &F::GetDldMgrLastErr)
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
