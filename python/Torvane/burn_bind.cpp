// Torvane: the line's image download and burn and burn flows (the burn's
// entry table), single agent commands and wrap-call operations.
#include <pybind11/stl.h>

#include <variant>

#include "flash/burn/burner.h"
#include "flash/dispatch/own_records.h"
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

// A burn entry as a method of the line: one set taken at the call, the
// entry run on a burner of it.
template <class R, class A0, class... A>
auto burn_method(R (Burner::*op)(A0, A...)) {
  return flashpy::records([op](FlashOperation& self, py::object args, A... a) -> R {
    return flashpy::on_line_call(self, args, [&](args::Args& x) -> R { return self.OnBurner(op, x, a...); });
  });
}

// An agent command as a method of the line: the commands of one set taken
// at the call.
template <class R, class... A>
auto command_method(R (torvane::AgentCommands::*op)(args::Args&, A...)) {
  return flashpy::records([op](FlashOperation& self, py::object args, A... a) -> R {
    return flashpy::on_line_call(self, args, [&](args::Args& x) -> R { return (self.Commands().*op)(x, a...); });
  });
}

// The agent-download query on the command's own copy of the host's record,
// answered into it once, at the end.
auto query_method() {
  using Query = std::shared_ptr<args::QueryAgDldClass>;
  return flashpy::records([](FlashOperation& self, py::object args, Query rec) {
    return flashpy::on_line_call(self, args, [&](args::Args& x) {
      return torvane::OnOwnRecords(rec, [&] { return self.DoQueryAgDld(x, rec); });
    });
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
  using C = torvane::AgentCommands;
  c.def("EfuseRead", command_method(&C::EfuseRead), py::arg("args"));
  c.def("EfuseBurn", command_method(&C::EfuseBurn), py::arg("args"));
  c.def("EfuseDump", command_method(&C::EfuseDump), py::arg("args"));
  c.def("MemRead", command_method(&C::MemRead), py::arg("args"));
  c.def("MemWrite", command_method(&C::MemWrite), py::arg("args"));
  c.def("ExtStorRead", command_method(&C::ExtStorRead), py::arg("args"));
  c.def("ExtFlhErase", command_method(&C::ExtFlhErase), py::arg("args"));
  c.def("FlashErase", command_method(&C::FlashErase), py::arg("args"));
  c.def("TurnBl1SecDld", command_method(&C::TurnBl1SecDld), py::arg("args"));
  c.def("SysReset", command_method(&C::SysReset), py::arg("args"));
  c.def("SetTermMode", command_method(&C::SetTermMode), py::arg("args"));
  c.def("ExecRunTmCfg", command_method(&C::ExecRunTmCfg), py::arg("args"));
  c.def("FlashUUIDRd", command_method(&C::FlashUUIDRd), py::arg("args"));
  c.def("FetchChipID", command_method(&C::FetchChipID), py::arg("args"));
  c.def("FetchFbDevVer", command_method(&C::FetchFbDevVer), py::arg("args"));
  c.def("EFuseRawBitsRead", command_method(&C::EFuseRawBitsRead), py::arg("args"));
  c.def("EFuseRawBitsBurn", command_method(&C::EFuseRawBitsBurn), py::arg("args"));
  c.def("WCLFuseRawBitsRead", command_method(&C::WCLFuseRawBitsRead), py::arg("args"));
  c.def("WCLFuseRawBitsBurn", command_method(&C::WCLFuseRawBitsBurn), py::arg("args"));
  c.def("WCLTryChkChocFlxChipId", flashpy::host_op<F>(&F::WCLTryChkChocFlxChipId), py::arg("args"));
  c.def("GetDldMgrLastErr", &F::GetDldMgrLastErr)
      .def("DoQueryAgDld", query_method(), py::arg("args"), py::arg("tQueryAgDld"))
      .def("FetchCIdLpcCall", command_method(&C::FetchCIdLpcCall), py::arg("args"), py::arg("tLPCMiscFetchCtx"))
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
