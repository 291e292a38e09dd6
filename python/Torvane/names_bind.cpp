// Torvane share: the configuration rewrite forwarder and the module lock.
#include "config/regen.h"
#include "flash/handoff/param_handoff.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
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

// A table operation of the product line as the host calls it: it takes the
// table lock itself, without the GIL.
template <class F>
auto table_op(F f) {
  return [f](torvane::ProductLine& p, auto&&... a) {
    return flashpy::without_gil([&] { return p.UnderPLLock([&] { return f(p, a...); }); });
  };
}

}  // namespace

// After the product line's class (rank 50).
FLASHPY_PART(Torvane, 52, product_line_table) {
  using P = torvane::ProductLine;
  using L = torvane::FlashLineOne;
  auto cls = py::reinterpret_borrow<flashpy::class_<P, std::shared_ptr<P>>>(m.attr("ProductLine"));
  cls.def("IsLineExist", [](P& p, int64_t id) { return table_op([](P& q, int64_t i) { return q.IsLineExist(i); })(p, id); },
          py::arg("LineId"))
      .def("FindLineById",
           [](P& p, int64_t id) { return table_op([](P& q, int64_t i) { return q.FindLineById(i); })(p, id); },
           py::arg("LineId"))
      .def("CreateOneLine",
           [](P& p, int64_t id) { return table_op([](P& q, int64_t i) { return q.CreateOneLine(i); })(p, id); },
           py::arg("LineId"))
      .def("SetLineStart", flashpy::records([](P& p, L& l) {
             table_op([](P& q, L& x) { q.SetLineStart(x); return 0; })(p, l);
           }),
           py::arg("tLine"))
      .def("SetLineEnd", flashpy::records([](P& p, L& l) {
             table_op([](P& q, L& x) { q.SetLineEnd(x); return 0; })(p, l);
           }),
           py::arg("tLine"))
      .def("GetLineStat", flashpy::records([](P& p, L& l) {
             return table_op([](P& q, L& x) { return q.GetLineStat(x); })(p, l);
           }),
           py::arg("tLine"))
      .def("IsLineBusy", flashpy::records([](P& p, L& l) {
             return table_op([](P& q, L& x) { return q.IsLineBusy(x); })(p, l);
           }),
           py::arg("tLine"))
      // The claim and the release take the table lock themselves.
      .def("TryLockLineFunc", flashpy::released(flashpy::records(&P::TryLockLineFunc)), py::arg("tLine"))
      .def("UnLockLineFunc", flashpy::released(flashpy::records(&P::UnLockLineFunc)), py::arg("tLine"));
}
