// Torvane share: the module helpers, FatalError and the host's request and
// result records (registered with the parameter record by Tessary).
#include <pybind11/stl.h>

#include "args/args.h"
#include "args/record_answers.h"
#include "flash/handoff/module_helpers.h"
#include "flash/lines/line_log.h"
#include "image/image_info.h"
#include "platform/serial_port.h"
#include "python/common/py_bytes.h"
#include "python/common/host_gil.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "support/errors.h"
#include "product/corrand.h"

namespace py = pybind11;

namespace {

void bind_fatal_error(py::module_& m) {
  static py::exception<support::FatalError> fatal(m, "FatalError", PyExc_RuntimeError);
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const support::FatalError& e) {
      PyErr_SetString(fatal.ptr(), e.what());
    }
  });
  py::handle type = fatal;
  fatal.attr("WithResult") = py::staticmethod(py::cpp_function(
      [type](const std::string& message, const py::int_& result) {
        return type(torvane::FatalErrorWithResultText(message, result.cast<int64_t>()));
      },
      py::arg("message"), py::arg("result")));
}

// The host's object of a record, when the host made it (none otherwise).
template <class T>
py::object host_object_of(const T& rec) {
  const auto* type = py::detail::get_type_info(typeid(T));
  if (!type) return py::object();
  return py::reinterpret_borrow<py::object>(py::detail::get_object_handle(&rec, type));
}

// A command's answer goes through the host's own record: a subclass's
// SetCallRspBytes or property setter takes it.
args::RecordAnswers host_answers() {
  return {
      [](args::WrapCallCtxClass& w, const support::Bytes& rsp) {
        flashpy::HostGil gil;
        if (py::object o = host_object_of(w))
          o.attr("SetCallRspBytes")(flashpy::to_pybytes(rsp));
        else
          w.CallRspBytes = rsp;
      },
      [](args::QueryAgDldClass& q, int64_t status) {
        flashpy::HostGil gil;
        if (py::object o = host_object_of(q))
          py::setattr(o, "AgDownloadStatusVar", py::int_(status));
        else
          q.AgDownloadStatusVar = status;
      }};
}

}  // namespace

FLASHPY_PART(Torvane, 5, records) {
  py::module_ tessary = py::module_::import("Tessary");
  for (const char* name : {"WrapCallCtxClass", "WrapCallDiverseCtxBase", "WrapClDvsChipInfoCtx",
                           "WrapClDvsPreSecDldEnVerifyCtx", "WrClDivrsCtxValidator", "LdCallParaClass", "DldInfoClass",
                           "QueryAgDldClass", "Rst2DldInfoClass"})
    m.attr(name) = tessary.attr(name);
  // The records a command's request may carry.
  flashpy::register_host_record<args::LdCallParaClass>();
  flashpy::register_host_record<args::DldInfoClass>();
  flashpy::register_host_record<args::QueryAgDldClass>();
  flashpy::register_host_record<args::Rst2DldInfoClass>();
  flashpy::register_host_record<args::WrapCallCtxClass>();
  args::InstallRecordAnswers(host_answers());
  flashpy::register_host_record<args::WrapCallDiverseCtxBase>();
  flashpy::register_host_record<args::TransParaClass>();
  flashpy::register_host_record<corrand::PkgRgMdSynCtl>();
  // The port a host's own record may carry for the line-control operations.
  flashpy::register_host_record<platform::SerialPort>();
  // The image descriptor getimginfo hands back.
  flashpy::register_host_record<image::ImageInfo>();

  m.attr("AgNotDownloadStatus") = args::AgNotDownloadStatus;
  m.attr("AgDownloadStatus") = args::AgDownloadStatus;
  bind_fatal_error(m);
  m.def("show_svn_version", &torvane::show_svn_version);
  m.def("trans", [](const py::bytes& s) { return torvane::trans(std::span<const uint8_t>(flashpy::to_bytes(s))); }, py::arg("s"));
  m.def("version", [](py::object) { torvane::version(); }, py::arg("args"));
  m.def("arg_auto_int", &torvane::arg_auto_int, py::arg("x"));
  m.def("StringToInt", &torvane::StringToInt, py::arg("strVar"));
  m.def("TestLog", [](const std::string& mod, py::object lineno) { torvane::TestLog(mod, py::str(lineno)); },
        py::arg("ModName"), py::arg("lineno"));
}
