// Torvane share: the product line, its line objects and the wrap call.
#include <pybind11/stl.h>

#include "flash/line_one.h"
#include "flash/product_line.h"
#include "flash/wrap_call.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"

namespace py = pybind11;
using namespace torvane;
using release = py::call_guard<py::gil_scoped_release>;

namespace {

// Exposes the product line, its line objects and the wrap call to Python through plain pybind11
// classes. Methods bound with the release guard run their C++ body without the GIL, and pybind11
// converts the arguments before the guard starts and the result after it ends. Bodies that build
// Python objects themselves, such as the args getter and GetLineATResetRsp, can't carry that guard
// and handle the GIL by hand. The part at the end registers the line class first, then the product
// line, then the module function WrapCallMain.
py::object opt_bytes(const std::optional<support::Bytes>& b) {
  // An absent value becomes None, while a present buffer of length zero becomes b"", so Python can
  // tell the two apart.
  if (!b) return py::none();
  return py::bytes(reinterpret_cast<const char*>(b->data()), b->size());
}

void bind_line(py::module_& m) {
  using L = FlashLineOne;
  // pybind11 looks up the base when the class is created, so FlashOperation must be registered by
  // then or the import fails. The shared_ptr holder lets Python and C++ share ownership of a line.
  py::class_<L, FlashOperation, std::shared_ptr<L>>(m, "FlashLineOne")
      .def_readonly_static("StatTypeEnd", &L::StatTypeEnd)
      .def_readonly_static("StatTypeStart", &L::StatTypeStart)
      .def_readonly("LineId", &L::LineId)
      .def_readonly("ModName", &L::ModName)
      .def_property_readonly("Stat", &L::GetStat)
      .def_property_readonly("TotalSize", [](const L& l) { return l.TotalSize.load(); })
      .def_property_readonly("BatchTotalSize", [](const L& l) { return l.BatchTotalSize.load(); })
      .def("GetStat", &L::GetStat)
      .def("IsBusy", &L::IsBusy)
      .def("GetDetectPara", &L::GetDetectPara)
      .def("LineOpSnap", &L::LineOpSnap, py::arg("args"), py::arg("op"), release())
      .def("UpdateDldSnap", &L::UpdateDldSnap, py::arg("args"), py::arg("cmd"), release())
      .def("GetDldInfo", &L::GetDldInfo, py::arg("args"), py::arg("tdldinfo"), release());
}

void bind_product_line(py::module_& m) {
  using P = ProductLine;
  py::class_<P, std::shared_ptr<P>>(m, "ProductLine")
      .def_readonly("ModName", &P::ModName)
      .def_property_readonly("args",
                             [](const P& p) -> py::object {
                               auto a = p.args();
                               // An AttributeError makes hasattr() return False and getattr() use
                               // its default, as for an attribute that was never set.
                               if (!a) throw py::attribute_error("'ProductLine' object has no attribute 'args'");
                               // Python gets a new copy at each read, so changing a field on it
                               // does not reach the record the product line holds.
                               return py::cast(quillet::DeepCopy(*a));
                             })
      .def_property_readonly("FlashLineList", &P::Lines, release())
      .def_property_readonly("Stat", &P::GetPLStat, release())
      .def("GetLineById", &P::GetLineById, py::arg("LineId"), release())
      .def("TryLockLine", &P::TryLockLine, py::arg("tLine"), release())
      .def("UnLockLine", &P::UnLockLine, py::arg("tLine"), release())
      .def("GetPLStat", &P::GetPLStat, release())
      .def("Pkg2Img", &P::Pkg2Img, py::arg("args"), release())
      .def("ChkPkgImg", &P::ChkPkgImg, py::arg("args"), release())
      .def("GetLineDldStat", &P::GetLineDldStat, py::arg("lineid"), py::arg("idx"), release())
      .def("GetLineDldErrV", &P::GetLineDldErrV, py::arg("lineid"), py::arg("idx"), release())
      .def("GetLineDldProcSize", &P::GetLineDldProcSize, py::arg("lineid"), release())
      .def("GetLineDldTotalSize", &P::GetLineDldTotalSize, py::arg("lineid"), release())
      .def("GetLineBatchDldTotalSize", &P::GetLineBatchDldTotalSize, py::arg("lineid"), release())
      .def("GetLineDldInfo", &P::GetLineDldInfo, py::arg("lineid"), py::arg("args"), release())
      .def("GetGlbImgDldInfo", &P::GetGlbImgDldInfo, py::arg("args"), release())
      .def("ResetDldStat", &P::ResetDldStat, release())
      .def("ResetDldStatIdleLines", &P::ResetDldStatIdleLines, release())
      .def("GetBusyLineSet", &P::GetBusyLineSet, release())
      .def("GetLineDetStat", &P::GetLineDetStat, py::arg("lineid"), release())
      .def("GetLineATResetRsp", [](P& p, int64_t lineid) {
        // Declared outside the inner block so that the bytes outlive it and can be converted once
        // the GIL is back.
        std::optional<support::Bytes> rsp;
        {
          py::gil_scoped_release nogil;
          rsp = p.GetLineATResetRsp(lineid);
        }
        return opt_bytes(rsp);
      }, py::arg("lineid"));
}

}  // namespace

FLASHPY_PART(Torvane, 50, product_line) {
  bind_line(m);
  bind_product_line(m);
  m.def("WrapCallMain", [](py::object cmdargs) {
    // Built before the GIL is released because it takes a Python object. Locals are destroyed in
    // reverse order, so nogil goes first and host is then destroyed with the GIL held; swapping
    // the two lines would break both.
    flashpy::PyHostArgs host(cmdargs);
    py::gil_scoped_release nogil;
    return WrapCallMain(host);
  }, py::arg("cmdargs"));
}
