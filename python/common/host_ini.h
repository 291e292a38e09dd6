#pragma once
// The parsed configuration a host hands to a regeneration operation: a copy
// of a Tessary.IniDocument, answered into it when the call changed it, or
// the host's own configparser.ConfigParser, read into a document from its
// text and given that document's text back after a call that returned.
#include <string>

#include <pybind11/pybind11.h>

#include "support/ini.h"

namespace flashpy {

namespace py = pybind11;

template <class F>
auto on_host_doc(py::handle cf, F f) {
  if (py::isinstance<support::IniDocument>(cf)) {
    // The call's own copy, taken and answered (when it changed) with the GIL.
    support::IniDocument& held = cf.cast<support::IniDocument&>();
    struct Own {
      support::IniDocument& held;
      const support::IniDocument before;
      support::IniDocument doc;
      ~Own() {
        if (!(doc == before)) held = doc;
      }
    } own{held, held, held};
    return f(own.doc);
  }
  if (!py::isinstance(cf, py::module_::import("configparser").attr("RawConfigParser")))
    throw py::type_error("cf: expected IniDocument or configparser.ConfigParser, got " +
                         py::str(py::type::handle_of(cf).attr("__name__")).cast<std::string>());
  py::object text = py::module_::import("io").attr("StringIO")();
  cf.attr("write")(text);
  support::IniDocument doc;
  doc.read_string(text.attr("getvalue")().cast<std::string>(), "<ConfigParser>");
  auto ret = f(doc);
  for (py::handle s : py::list(cf.attr("sections")())) cf.attr("remove_section")(s);
  cf.attr("defaults")().attr("clear")();
  cf.attr("read_string")(doc.write(), "<IniDocument>");
  return ret;
}

}  // namespace flashpy
