#pragma once
// The parsed configuration a host hands to a regeneration operation: a
// Tessary.IniDocument as it is, or the host's own configparser.ConfigParser,
// read into a document from its text and given that document's text back
// after a call that returned.
#include <string>

#include <pybind11/pybind11.h>

#include "support/ini.h"

namespace flashpy {

namespace py = pybind11;

template <class F>
auto on_host_doc(py::handle cf, F f) {
  if (py::isinstance<support::IniDocument>(cf)) return f(cf.cast<support::IniDocument&>());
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
