// Torvane: the line's operations from the entry table, the agent-download
// query and the wrap-call answers.
#include <pybind11/stl.h>

#include <tuple>
#include <type_traits>

#include "flash/burn/line_entries.h"
#include "python/common/parts.h"
#include "python/common/dld_manager_ops.h"
#include "python/common/host_calls.h"

namespace py = pybind11;

namespace {

using torvane::FlashOperation;
using Line = flashpy::class_<FlashOperation, std::shared_ptr<FlashOperation>>;

// An entry taking the record (the host passes it even when the entry reads
// only its own parameter) as a line method: one set taken at the call.
template <class E, class C, class R, class... Q>
  requires(sizeof...(Q) > 0)
void def_entry(Line& c, const E& e, R (C::*op)(Q...)) {
  [&]<class... A>(std::type_identity<std::tuple<A...>>) {
    static_assert(sizeof...(A) <= 1, "an entry takes the record and at most one more parameter");
    const flashpy::HostCall call{.record = flashpy::HostCall::kLineSet, .port = e.port};
    auto def = [&](auto run) {
      if constexpr (sizeof...(A) == 0)
        flashpy::def_host_call(c, e.name, call, run, py::arg("args"));
      else
        flashpy::def_host_call(c, e.name, call, run, py::arg("args"), py::arg(e.param));
    };
    if constexpr (sizeof...(A) < sizeof...(Q))
      def([op](FlashOperation& self, args::Args& x, A... a) -> R { return self.Run(op, x, std::forward<A>(a)...); });
    else
      def([op](FlashOperation& self, args::Args&, A... a) -> R { return self.Run(op, std::forward<A>(a)...); });
  }(flashpy::StepParams<Q...>{});
}

// An entry without the record, the same way.
template <class E, class Op>
void def_entry(Line& c, const E& e, Op op) {
  c.def(e.name, [op](FlashOperation& self) { return flashpy::in_line_call(self, [&] { return self.Run(op); }); });
}

// The agent-download query runs on its own copy of the host's record, answered once at the end.
void def_query(Line& c) {
  flashpy::def_host_call(
      c, "DoQueryAgDld", {.record = flashpy::HostCall::kLineSet},
      [](FlashOperation& self, args::Args& x, args::QueryAgDldClass& rec) {
        auto own = std::make_shared<args::QueryAgDldClass>(rec);
        const int64_t ret = self.Run(&torvane::LineConnector::DoQueryAgDld, x, own);
        rec = *own;
        return ret;
      },
      py::arg("args"), py::arg("tQueryAgDld"));
}

// The host passes a port beside the record; the step resets through the record's own (args.ser).
void def_reset(Line& c) {
  flashpy::def_host_call(
      c, "FlashOpResetBoard", {.record = flashpy::HostCall::kLineSet, .port = true},
      [](FlashOperation& self, args::Args& x, const py::object& /*ser*/, int64_t way) {
        return self.Run(&torvane::LineConnector::FlashOpResetBoard, x, way);
      },
      py::arg("args"), py::arg("ser"), py::arg("way"));
}

}  // namespace

FLASHPY_PART(Torvane, 30, burn) {
  auto c = py::reinterpret_borrow<Line>(m.attr("FlashOperation"));
  using F = FlashOperation;
  std::apply([&](const auto&... e) { (def_entry(c, e, e.op), ...); }, torvane::kLineEntries);
  def_reset(c);
  def_query(c);
  const flashpy::HostCall line_call{.record = flashpy::HostCall::kLineSet};
  flashpy::def_host_call<F>(c, "RecWrapCallStepInfo", line_call, &F::RecWrapCallStepInfo, py::arg("args"),
                            py::arg("step_info_str"));
  flashpy::def_host_call<F>(c, "UpdateWrapCallRsp", line_call, &F::UpdateWrapCallRsp, py::arg("args"),
                            py::arg("rspstr"));
  c.def("GetDldMgrLastErr", &F::GetDldMgrLastErr)
      .def_property_readonly("BoardStatus", [](F& self) { return self.tLineControl.GetBoardStatus(); })
      // The line's download records by image type.
      .def_property_readonly("DLDStatDict", [](F& self) { return flashpy::dld_stat_dict(self.tDLDMgr); });
}
