// Tessary share: the parsed configuration and the comparison of two.
#include <pybind11/stl.h>

#include "args/cfg_diff.h"
#include "python/common/bind_members.h"
#include "python/common/host_gil.h"
#include "python/common/host_lists.h"
#include "python/common/parts.h"
#include "support/ini.h"

namespace py = pybind11;
using support::IniDocument;

namespace {

// As the host's reader: one path or several, the files read listed.
std::vector<std::string> read_files(IniDocument& doc, py::object filenames) {
  // os.fsdecode accepts str, bytes and path objects alike, so the entries of a sequence may mix
  // all three.
  const py::object fsdecode = py::module_::import("os").attr("fsdecode");
  std::vector<std::string> paths;
  // A single path is tested for first because str and bytes are iterable themselves: "a.ini" would
  // otherwise be taken as the five paths "a", ".", "i", "n" and "i".
  if (py::isinstance<py::str>(filenames) || py::isinstance<py::bytes>(filenames) || py::hasattr(filenames, "__fspath__"))
    paths.push_back(py::str(fsdecode(filenames)).cast<std::string>());
  else
    for (py::handle f : filenames) paths.push_back(py::str(fsdecode(f)).cast<std::string>());
  std::vector<std::string> read;
  // The whole argument has been turned into paths by now, so a bad entry or a failing iterator
  // raises before the document is touched. An empty iterable reads nothing and returns an empty
  // list.
  for (const std::string& p : paths) {
    // Each file is read without the GIL, parsed with it.
    std::optional<std::string> text = flashpy::without_gil([&] { return IniDocument::readable_text(p); });
    // A file without readable text is passed over without an error; the caller learns of it from
    // the result. With a.ini unreadable and b.ini readable, the result is just ["b.ini"].
    if (!text) continue;
    // An exception from the parser ends the whole call: the files parsed before it stay in the
    // document, and the list of those read is not returned.
    doc.read_string(*text, p);
    read.push_back(p);
  }
  return read;
}

void bind_ini(flashpy::module_& m) {
  // The same two argument objects serve the methods below, so the keyword names section and option
  // are spelled in one place; renaming them breaks host calls by keyword.
  const auto section = py::arg("section");
  const auto option = py::arg("option");
  // The shared_ptr holder lets CfgDiffCls, which takes its documents as shared_ptr, keep them
  // alive after the host drops its own references.
  flashpy::def_copies(flashpy::class_<IniDocument, std::shared_ptr<IniDocument>>(m, "IniDocument"))
      .def(py::init<>())
      .def("read_string", &IniDocument::read_string, py::arg("text"), py::arg("source") = "<string>")
      .def(
          "read_file",
          [](IniDocument& doc, const std::string& path) {
            // The text is fetched in full before read_string starts, so the GIL is back by the
            // time the document changes. Unlike read, this takes one path as text and has no
            // branch that skips a file.
            doc.read_string(flashpy::without_gil([&] { return IniDocument::file_text(path); }), path);
          },
          py::arg("path"))
      .def("sections", &IniDocument::sections)
      .def("has_section", &IniDocument::has_section, section)
      .def("has_option", &IniDocument::has_option, section, option)
      .def("options", &IniDocument::options, section)
      .def("get", &IniDocument::get, section, option)
      .def("get_raw", &IniDocument::get_raw, section, option)
      .def("section_items", &IniDocument::section_items, section)
      .def("defaults", &IniDocument::defaults)
      .def("add_section", &IniDocument::add_section, section)
      .def("remove_section", &IniDocument::remove_section, section)
      .def("set", &IniDocument::set, section, option, py::arg("value"))
      .def("remove_option", &IniDocument::remove_option, section, option)
      .def("read", &read_files, py::arg("filenames"))
      // Into an open text file, or given back as text without one.
      .def(
          "write",
          [](const IniDocument& doc, py::object file) -> py::object {
            // Without a file the text is returned. Otherwise anything with a write method will do,
            // such as io.StringIO: it gets the whole text in one call and is neither flushed nor
            // closed here.
            if (file.is_none()) return py::str(doc.write());
            file.attr("write")(doc.write());
            return py::none();
          },
          py::arg("file") = py::none());
}

}  // namespace

FLASHPY_PART(Tessary, 20, ini) {
  bind_ini(m);
  using args::CfgDiffCls;
  // Both documents have the same type, so swapped positional arguments go unnoticed: the previous
  // configuration comes first, the current one second.
  flashpy::def_members(flashpy::class_<CfgDiffCls, std::shared_ptr<CfgDiffCls>>(m, "CfgDiffCls"))
      .def(py::init<std::shared_ptr<IniDocument>, std::shared_ptr<IniDocument>>(), py::arg("prev_conf"),
           py::arg("cur_conf"))
      .def("IsConfigSection", &CfgDiffCls::IsConfigSection, py::arg("sec_name"))
      .def("ChkMatchLineKey", &CfgDiffCls::ChkMatchLineKey, py::arg("key_item_name"))
      .def("GetLineKeyNum", &CfgDiffCls::GetLineKeyNum, py::arg("key_item_name"))
      .def("LineChgInfoSetClear", &CfgDiffCls::LineChgInfoSetClear)
      .def("LineChgInfoSetUpd", &CfgDiffCls::LineChgInfoSetUpd, py::arg("port_idx"))
      .def("GetLineChgInfoSet", &CfgDiffCls::GetLineChgInfoSet)
      .def("SetConfUnmatchFlag", &CfgDiffCls::SetConfUnmatchFlag, py::arg("conf_unmatch_flag"))
      .def("GetConfUnmatchFlag", &CfgDiffCls::GetConfUnmatchFlag)
      .def("ChkSecItems", &CfgDiffCls::ChkSecItems, py::arg("sec_name"))
      .def("ChkSections", &CfgDiffCls::ChkSections)
      .def("ConfDiffProc", &CfgDiffCls::ConfDiffProc);
}
