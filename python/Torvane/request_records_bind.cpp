// Torvane share: the module helpers, FatalError and the host's request and
// result records (registered with the parameter record by Tessary).
#include <pybind11/stl.h>

#include "flash/handoff/module_helpers.h"
#include "flash/lines/line_log.h"
#include "image/image_info.h"
#include "python/common/py_bytes.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "support/errors.h"
#include "product/corrand.h"

namespace py = pybind11;

namespace {

// Sets up the FatalError exception, the records and the small helper functions of the module. The
// record classes come from Tessary, which is imported first, and two further record types are
// registered here. A C++ FatalError thrown from a bound function reaches Python through the
// translator installed below.
void bind_fatal_error(flashpy::module_& m) {
  // Static because the translator runs long after this function returns, and pybind11 takes it as
  // a plain function pointer that cannot capture anything.
  static py::exception<support::FatalError> fatal(m, "FatalError", PyExc_RuntimeError);
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      // An exception of another type leaves this try uncaught, which tells pybind11 to ask the
      // next translator.
      if (p) std::rethrow_exception(p);
    } catch (const support::FatalError& e) {
      PyErr_SetString(fatal.ptr(), e.what());
    }
  });
  py::handle type = fatal;
  fatal.attr("WithResult") = py::staticmethod(flashpy::function(
      [type](const std::string& message, const py::int_& result) {
        // The exception object is returned, not raised, so the caller raises it. A result outside
        // the signed 64-bit range, such as 2**63, fails in the cast.
        return type(torvane::FatalErrorWithResultText(message, result.cast<int64_t>()));
      },
      py::arg("message"), py::arg("result")));
}

}  // namespace

FLASHPY_PART(Torvane, 5, records) {
  py::module_ tessary = py::module_::import("Tessary");
  // These are the same type objects under a second name, so isinstance() gives the same answer
  // whichever module a class was taken from.
  for (const char* name : {"WrapCallCtxClass", "WrapCallDiverseCtxBase", "WrapClDvsChipInfoCtx",
                           "WrapClDvsPreSecDldEnVerifyCtx", "WrClDivrsCtxValidator", "LdCallParaClass", "DldInfoClass",
                           "QueryAgDldClass", "Rst2DldInfoClass"})
    m.attr(name) = tessary.attr(name);
  // Records no member of the call's record holds: a wrap-call record's
  // context, and the image descriptor getimginfo hands back.
  flashpy::register_host_record<args::WrapCallDiverseCtxBase>();
  flashpy::register_host_record<image::ImageInfo>();
  bind_fatal_error(m);
  m.def("show_svn_version", &torvane::show_svn_version);
  m.def("trans", [](const py::bytes& s) { return torvane::trans(std::span<const uint8_t>(flashpy::to_bytes(s))); }, py::arg("s"));
  m.def("version", [](py::object) { torvane::version(); }, py::arg("args"));
  m.def("arg_auto_int", &torvane::arg_auto_int, py::arg("x"));
  m.def("StringToInt", &torvane::StringToInt, py::arg("strVar"));
  m.def("TestLog", [](const std::string& mod, py::object lineno) { torvane::TestLog(mod, py::str(lineno)); },
        py::arg("ModName"), py::arg("lineno"));
}
