// Torvane share: the configuration rewrite forwarder, the module lock and the
// product line's table operations.
#include <functional>

#include "config/regen.h"
#include "flash/handoff/param_handoff.h"
#include "python/common/parts.h"
#include "python/common/host_calls.h"
#include "flash/handoff/host_lock.h"
#include "flash/productline/line_one.h"
#include "flash/productline/product_line.h"
#include "python/common/records.h"
#include "python/common/host_gil.h"

namespace py = pybind11;

FLASHPY_PART(Torvane, 30, names) {
  flashpy::def_host_call(m, "RegenCfgFile", {.reads = quillet::RegenRecordFields()}, &quillet::RegenCfgFile,
                         py::arg("args"));
  using torvane::HostLock;
  flashpy::class_<HostLock, std::shared_ptr<HostLock>>(m, "GlobalLockType")
      .def("acquire", flashpy::released(&HostLock::acquire), py::arg("blocking") = true, py::arg("timeout") = -1.0)
      .def("release", &HostLock::release)
      .def("locked", &HostLock::locked)
      .def("__enter__", flashpy::released([](HostLock& l) { return l.acquire(); }))
      .def("__exit__", [](HostLock& l, py::args) { l.release(); });
  m.attr("tGlobalLock") = std::make_shared<HostLock>(torvane::tGlobalLock());
}

namespace {

using P = torvane::ProductLine;

// A table operation of the product line as the host calls it: it takes the
// table lock itself, without the GIL.
template <class... A, class Op>
auto table_op(Op op) {
  return [op](P& p, A... a) {
    return flashpy::without_gil([&] { return p.UnderPLLock([&] { return std::invoke(op, p, a...); }); });
  };
}

}  // namespace

// After the product line's class (rank 50).
FLASHPY_PART(Torvane, 52, product_line_table) {
  using L = torvane::FlashLineOne;
  auto cls = py::reinterpret_borrow<flashpy::class_<P, std::shared_ptr<P>>>(m.attr("ProductLine"));
  const auto line_id = py::arg("LineId");
  const auto line = py::arg("tLine");
  cls.def("IsLineExist", table_op<int64_t>(&P::IsLineExist), line_id)
      .def("FindLineById", table_op<int64_t>(py::overload_cast<int64_t>(&P::FindLineById, py::const_)), line_id)
      .def("CreateOneLine", table_op<int64_t>(&P::CreateOneLine), line_id)
      .def("SetLineStart", flashpy::records(table_op<L&>(&P::SetLineStart)), line)
      .def("SetLineEnd", flashpy::records(table_op<L&>(&P::SetLineEnd)), line)
      .def("GetLineStat", flashpy::records(table_op<L&>(&P::GetLineStat)), line)
      .def("IsLineBusy", flashpy::records(table_op<L&>(&P::IsLineBusy)), line)
      // The claim and the release take the table lock themselves.
      .def("TryLockLineFunc", flashpy::released(flashpy::records(&P::TryLockLineFunc)), line)
      .def("UnLockLineFunc", flashpy::released(flashpy::records(&P::UnLockLineFunc)), line);
}
