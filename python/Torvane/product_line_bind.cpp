// Torvane: the product line, its line objects, the download-size query and
// the wrap call.
#include <pybind11/stl.h>

#include "flash/productline/line_one.h"
#include "flash/productline/product_line.h"
#include "flash/dispatch/wrap_call.h"
#include "package/vantrel.h"
#include "python/common/host_owned.h"
#include "python/common/host_request.h"
#include "python/common/py_bytes.h"
#include "python/common/parts.h"
#include "python/common/host_calls.h"
#include "flash/productline/polling.h"
#include "python/common/host_gil.h"
#include "python/common/records.h"
#include "python/common/read_only.h"
#include "python/Torvane/word_request.h"

namespace py = pybind11;
using namespace torvane;

namespace {

// GetDLDInfo's fields; a size the host's record refuses ends the fill as the
// line's query ends a failure.
flashpy::HostCall line_dld_info_call() {
  // Binds the product line, its line objects, the download-size query and the wrap call through
  // the flashpy wrappers. A line id may come in as any Python object and is turned into an
  // optional 64-bit number before the C++ query sees it. Calls that take a record go through
  // host_call or on_host_record, where a HostCall says how the record is treated and which
  // function answers a refusal. Waiting and querying happen without the GIL, and Python results
  // are built after it is back. WrapCallMain follows the strictest order: request, default line
  // id, call, then replies.
  flashpy::HostCall p = flashpy::FieldsOf("GetDLDInfo");
  // The product line's GetLineDldInfo and the module's GetDLDInfo both take their HostCall from
  // here, so a refused field ends the same way in either.
  p.refused = &ProductLine::LineDldInfoRefused;
  return p;
}

void bind_line(flashpy::module_& m) {
  using L = FlashLineOne;
  // FlashOperation has to be registered before this runs, since pybind11 resolves the base while
  // creating the class. Python then finds the operations bound on that base through a line object
  // too.
  flashpy::class_<L, FlashOperation, std::shared_ptr<L>>(m, "FlashLineOne")
      .def_readonly_static("StatTypeEnd", &L::StatTypeEnd)
      .def_readonly_static("StatTypeStart", &L::StatTypeStart)
      .def_readonly("LineId", &L::LineId)
      .def_property_readonly("tProductLine", [](const L&) { return ProductLine::Instance(); })
      .def_readonly("ModName", &L::ModName)
      .def_property_readonly("Stat", &L::GetStat)
      .def_property_readonly("TotalSize", [](const L& l) { return l.tDldSnap.TotalSize.load(); })
      .def_property_readonly("BatchTotalSize", [](const L& l) { return l.tDldSnap.BatchTotalSize.load(); })
      .def("GetStat", &L::GetStat)
      .def("SetStatStart", &L::SetStatStart)
      .def("SetStatEnd", &L::SetStatEnd)
      .def("IsBusy", &L::IsBusy)
      .def("GetDetectPara", &L::GetDetectPara)
      .def("LineOpSnap", flashpy::host_call<L>("LineOpSnap", {.record = flashpy::HostCall::kLineSet}, &L::LineOpSnap), py::arg("args"), py::arg("op"))
      .def("UpdateDldSnap", flashpy::host_call("UpdateDldSnap", {.record = flashpy::HostCall::kLineSet}, &L::UpdateDldSnap), py::arg("args"), py::arg("cmd"))
      .def("GetDldInfo",
           [](L& line, py::object args, py::object tdldinfo) {
             // The two wrappers are nested so that own, the C++ size record, exists for as long as
             // the query on the args record runs. The lambdas capture by reference, which holds
             // only because both run before this function returns.
             return flashpy::on_sizes(tdldinfo, "tdldinfo", [&](args::DldInfoClass& own) {
               return flashpy::on_host_record(
                   "GetDldInfo", {.record = flashpy::HostCall::kLineSet}, args,
                   [&](args::Args& a) { return line.GetDldInfo(a, own); }, &line);
             });
           },
           py::arg("args"), py::arg("tdldinfo"));
}

void bind_product_line(flashpy::module_& m) {
  using P = ProductLine;
  using flashpy::by_line_id;
  flashpy::class_<P, std::shared_ptr<P>> cls(m, "ProductLine");
  // The class called gives the one instance, which _INSTANCE holds.
  cls.attr("__new__") = py::staticmethod(
      flashpy::function([](py::handle) { return ProductLine::Instance(); }, py::name("__new__"), py::arg("cls")));
  // Python calls __init__ after __new__ each time the class is called, even when __new__ hands
  // back the existing instance. The empty body leaves that instance's state alone; with no
  // __init__ bound, pybind11 would raise a TypeError for a class without a constructor.
  cls.def("__init__", [](P&) {});
  cls.def_property_readonly_static("_INSTANCE", [](py::handle) { return ProductLine::Instance(); });
  cls.def_readonly("ModName", &P::ModName)
      .def_property_readonly("args",
                             [](const P& p) -> py::object {
                               // Only the fetch of the shared pointer runs without the GIL. The
                               // exception and the cast below create Python objects, so they come
                               // after it.
                               std::shared_ptr<args::Args> a = flashpy::without_gil([&] { return p.args(); });
                               // Null means no record is held yet, and the AttributeError lets
                               // hasattr() and getattr() with a default behave as for an unset
                               // attribute.
                               if (!a) throw py::attribute_error("'ProductLine' object has no attribute 'args'");
                               return py::cast(flashpy::host_owned(std::move(a)));
                             })
      .def_property_readonly("FlashLineList", [lines = flashpy::released(&P::Lines)](P& p) {
        // The released call returns the lines first, then the list is built with the GIL held. The
        // list is made anew at each read, so one kept by Python does not follow later changes to
        // the set of lines.
        return flashpy::read_only_list(py::cast(lines(p)));
      })
      .def_property_readonly("Stat", flashpy::released(&P::GetPLStat))
      .def("GetLineById", flashpy::released<P>(&P::GetLineById), py::arg("LineId"))
      .def("TryLockLine", flashpy::released(flashpy::records(&P::TryLockLine)), py::arg("tLine"))
      .def("UnLockLine", flashpy::released(flashpy::records(&P::UnLockLine)), py::arg("tLine"))
      .def("GetPLStat", flashpy::released<P>(&P::GetPLStat))
      .def("PLLock", flashpy::released<P>(&P::PLLock))
      .def("PLUnLock", &P::PLUnLock)
      .def("ImageLock", flashpy::released<P>(&P::ImageLock))
      .def("ImageUnLock", &P::ImageUnLock)
      .def_property_readonly("tPLLock", &P::PLLockObject)
      .def_property_readonly("tImageLock", &P::ImageLockObject)
      .def_property_readonly("tVantrel", flashpy::released(&P::Vantrel))
      .def("GetLineDldStat", by_line_id(&P::GetLineDldStat), py::arg("lineid"), py::arg("idx"))
      .def("GetLineDldErrV", by_line_id(&P::GetLineDldErrV), py::arg("lineid"), py::arg("idx"))
      .def("GetLineDldProcSize", by_line_id(&P::GetLineDldProcSize), py::arg("lineid"))
      .def("GetLineDldTotalSize", by_line_id(&P::GetLineDldTotalSize), py::arg("lineid"))
      .def("GetLineBatchDldTotalSize", by_line_id(&P::GetLineBatchDldTotalSize), py::arg("lineid"))
      .def("GetLineDldInfo",
           [](P& p, py::object lineid, py::object args) {
             // The id is read from the Python object here, while the GIL is held, so the query
             // below works on a plain number.
             const std::optional<int64_t> id = flashpy::line_number(lineid);
             return flashpy::on_host_record("GetLineDldInfo", line_dld_info_call(), args,
                                            [&](const args::Args& a) { return p.GetLineDldInfo(id, a); });
           },
           py::arg("lineid"), py::arg("args"))
      .def("GetGlbImgDldInfo",
           flashpy::host_call("GetGlbImgDldInfo", {.refused = &P::GlbImgDldInfoRefused}, &P::GetGlbImgDldInfo),
           py::arg("args"))
      .def("ResetDldStat", flashpy::released<P>(&P::ResetDldStat))
      .def("ResetDldStatIdleLines", flashpy::released<P>(&P::ResetDldStatIdleLines))
      .def("GetBusyLineSet", flashpy::released<P>(&P::GetBusyLineSet))
      .def("GetLineDetStat", by_line_id(&P::GetLineDetStat), py::arg("lineid"))
      .def("GetLineATResetRsp", [](P& p, py::object lineid) {
        const std::optional<int64_t> id = flashpy::line_number(lineid);
        // The inner call yields C++ bytes or nothing, and the conversion to a Python object sits
        // outside without_gil because it needs the GIL.
        return flashpy::opt_pybytes(flashpy::without_gil([&] { return p.GetLineATResetRsp(id); }));
      }, py::arg("lineid"));
  // A package operation run as the dispatcher runs it: on the call's copy of
  // the record, nothing answered, without the GIL, under the module lock.
  const flashpy::HostCall package_op{.record = flashpy::HostCall::kRead, .global_lock = true};
  // The first pair is spelled out so that the list's element type can be deduced, and the braces
  // after it convert to that type. An operation added here must therefore have the same signature
  // as Pkg2Img.
  for (auto [name, f] : {std::pair{"Pkg2Img", &P::Pkg2Img}, {"ChkPkgImg", &P::ChkPkgImg}})
    cls.def(name, flashpy::host_call(name, package_op, f), py::arg("args"));
}

}  // namespace

// Rank 50 follows the rank 40 part, which already finds FlashOperation in the module, and precedes
// rank 52, which reopens ProductLine to add the table operations.
FLASHPY_PART(Torvane, 50, product_line) {
  bind_line(m);
  bind_product_line(m);
  // The record is any object.
  m.def("GetDLDInfo", [](py::object lineid, py::object args) {
    const std::optional<int64_t> id = flashpy::line_number(lineid);
    return flashpy::on_host_record("GetDLDInfo", line_dld_info_call(), args,
                                   [&](const args::Args& a) { return GetDLDInfo(id, a); });
  }, py::arg("lineid"), py::arg("args"));
  m.def("WrapCallMain", [](py::object cmdargs) {
    // host and request stay on this stack frame until the call is over, because the lambdas below
    // refer to them.
    flashpy::HostRequest host(cmdargs, WordRequestNames("WrapCall"), flashpy::HostRequest::Records::kOwn);
    // The lineid default at once; the answers once the call let every lock go.
    flashpy::default_lineid(host);
    // Built after default_lineid, so that the request is made from a host record that already has
    // its default.
    WordRequest request = flashpy::word_request(host, WordRequestNames("WrapCall"), ComparesLineNumber("WrapCall"));
    // The first lambda does the work; the second turns a named exception into the wrap call's own
    // refusal, using the same request.
    return flashpy::answered_judged(
        host,
        [&] {
          // Declared ahead of without_gil so that its destructor runs after that call has ended,
          // by return or by exception, and with the GIL held again.
          const flashpy::ReplyOnExit reply{request, host};
          return flashpy::without_gil([&] { return WrapCallMain(request); });
        },
        [&](std::string_view name, const std::exception& e) { return WrapCallRefused({request, name, e}); });
  }, py::arg("cmdargs"));
}
