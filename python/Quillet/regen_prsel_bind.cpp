// Quillet share: product selection into config.ini and the storage items.
#include <pybind11/stl.h>

#include "config/regen_prsel.h"
#include "python/common/bind_members.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "python/common/host_gil.h"
#include "python/common/host_calls.h"
#include "support/ini.h"

namespace py = pybind11;
using namespace quillet;

namespace {

// The ordered section map as a dict.
py::dict as_dict(const SectKeyMap& m) {
  // A fresh dict for each call; adding or dropping a section in it does not reach the C++ map.
  py::dict d;
  for (const auto& [s, keys] : m) d[py::str(s)] = py::cast(keys);
  return d;
}

// f(doc) on the host's parsed configuration: a copy of a Tessary.IniDocument,
// answered into it when f changed it, or a configparser.ConfigParser read
// from its text and given the document's text back once f returned.
template <class F>
auto on_host_doc(py::handle cf, F f) {
  // The two routes differ when f throws. Here the destructor of Own still answers the changes made
  // so far into the host's document, while the ConfigParser route writes back after a normal
  // return and otherwise leaves the parser untouched.
  if (py::isinstance<IniDocument>(cf)) {
    IniDocument& held = cf.cast<IniDocument&>();
    // The copy is taken and answered with the GIL held.
    struct Own {
      // held refers to the host's object, before is the snapshot to compare with, and doc is the
      // copy that f works on. The member order matches the three initialisers below, of which the
      // first binds the reference and the others copy.
      IniDocument& held;
      const IniDocument before;
      IniDocument doc;
      ~Own() {
        // Without a change nothing is written, so an edit made to the host's document while f ran
        // survives. With a change the whole document is replaced, and such an edit is lost.
        if (!(doc == before)) held = doc;
      }
    } own{held, held, held};
    // The result is taken before own is destroyed, so the write-back happens after f has finished
    // and before the caller sees the result.
    return f(own.doc);
  }
  // RawConfigParser is the base class of ConfigParser, so both are accepted, and so are their
  // subclasses.
  if (!py::isinstance(cf, py::module_::import("configparser").attr("RawConfigParser")))
    throw py::type_error("cf: expected IniDocument or configparser.ConfigParser, got " + flashpy::type_name_of(cf));
  // The parser is read through its own write method, so the document sees the text a file would
  // get, including the defaults section.
  py::object text = py::module_::import("io").attr("StringIO")();
  cf.attr("write")(text);
  IniDocument doc;
  doc.read_string(text.attr("getvalue")().cast<std::string>(), "<ConfigParser>");
  auto ret = f(doc);
  // read_string merges into what the parser already holds, so the old sections must go first. If
  // the parser has A and B and f deletes B, reading the new text without this loop would leave B
  // in place.
  for (py::handle s : py::list(cf.attr("sections")())) cf.attr("remove_section")(s);
  // sections() leaves out the defaults, so they are cleared separately. defaults() returns the
  // parser's own mapping, which is why clearing it works in place.
  cf.attr("defaults")().attr("clear")();
  cf.attr("read_string")(doc.write(), "<IniDocument>");
  return ret;
}

// op(Args&, IniDocument&) on the host's record (a Tessary.Args, or its own
// object read as a command reads it) and its parsed configuration.
template <class Op>
int64_t with_record_and_doc(const char* name, py::object args, py::object cf, Op op) {
  // The document is the outer layer and the record the inner one, so on_host_record is done with
  // the record before the document is written back. Both steps end before the host gets the result
  // code.
  return on_host_doc(cf, [&](IniDocument& doc) {
    return flashpy::on_host_record(name, {}, args, [&](Args& a) { return op(a, doc); });
  });
}

}  // namespace

FLASHPY_PART(Quillet, 21, regen_prsel) {
  const flashpy::HostCall whole = flashpy::kWholeRecord;
  // Registered ahead of the functions that take it, so that pybind11 can put the Python name into
  // their signatures. The shared_ptr holder is what lets PrSelGenStorageCfg receive the object as
  // a shared_ptr.
  flashpy::def_members(flashpy::class_<SelGenBaseCfgPara, std::shared_ptr<SelGenBaseCfgPara>>(m, "SelGenBaseCfgPara"))
      .def(py::init<std::string, int64_t, int64_t>(), py::arg("selected_product"), py::arg("select_product_changed"),
           py::arg("select_uart_or_usb"))
      .def("SetXPKPrMgrCfgChg", &SelGenBaseCfgPara::SetXPKPrMgrCfgChg, py::arg("xpk_prmgrcfg_changed"))
      .def("GetXPKPrMgrCfgChg", &SelGenBaseCfgPara::GetXPKPrMgrCfgChg)
      .def("SetXPKOvwrCfgPath", &SelGenBaseCfgPara::SetXPKOvwrCfgPath, py::arg("selected_xpk_ovwrcfg_ini_path"))
      .def("GetXPKOvwrCfgPath", &SelGenBaseCfgPara::GetXPKOvwrCfgPath)
      .def("GetCargSyncMode", &SelGenBaseCfgPara::GetCargSyncMode)
      .def("SetCargSyncMode", &SelGenBaseCfgPara::SetCargSyncMode, py::arg("val"));

  // The two dict properties are copies made at each read, so a host cannot add a conversion pair
  // through them.
  flashpy::def_members(flashpy::class_<BaseIniPathConvPara, std::shared_ptr<BaseIniPathConvPara>>(m, "BaseIniPathConvPara"))
      .def(py::init<std::string>(), py::arg("base_cfg_abspath"))
      .def_property_readonly("pathconv_to_file_basedir_pairs_dict",
                             [](const BaseIniPathConvPara& p) { return as_dict(p.pathconv_to_file_basedir_pairs_dict); })
      .def_property_readonly("pathconv_to_tool_basedir_pairs_dict",
                             [](const BaseIniPathConvPara& p) { return as_dict(p.pathconv_to_tool_basedir_pairs_dict); })
      .def("ParsePathConvCfg", &BaseIniPathConvPara::ParsePathConvCfg, py::arg("basecf"))
      .def("ChkCfgKeyForPathConv", &BaseIniPathConvPara::ChkCfgKeyForPathConv, py::arg("section"), py::arg("key"))
      .def("DoConvPath", &BaseIniPathConvPara::DoConvPath, py::arg("basecf"), py::arg("section"), py::arg("key"))
      .def("ConvKeyStrs2List", &BaseIniPathConvPara::ConvKeyStrs2List, py::arg("sectkeys_str"))
      .def_static("MatchOneInSectKeyList", &BaseIniPathConvPara::MatchOneInSectKeyList, py::arg("keyval"),
                  py::arg("sectkeylist"))
      .def("GetBaseIniBsAbsFile", &BaseIniPathConvPara::GetBaseIniBsAbsFile, py::arg("fname"));

  flashpy::def_members(flashpy::class_<OvwrBaseIniPara, std::shared_ptr<OvwrBaseIniPara>>(m, "OvwrBaseIniPara"))
      .def(py::init(flashpy::released([](int64_t en, std::string path) {
             // The path is already a C++ string when this lambda runs. It is wrapped by released,
             // so it must not touch Python objects.
             return std::make_shared<OvwrBaseIniPara>(en, std::move(path));
           })),
           py::arg("cfg_ovwr_en_val"), py::arg("cfg_ovwr_baseini_abspath"))
      .def("ProcOvwrItems", flashpy::host_call("ProcOvwrItems", whole, &OvwrBaseIniPara::ProcOvwrItems), py::arg("args"),
           py::arg("cf"));

  const auto args = py::arg("args"), cf = py::arg("cf"), base_para = py::arg("tSelGenBaseCfgPara");
  flashpy::def_host_call(m, "PrSelChkBsIniCfgChg", whole, &PrSelChkBsIniCfgChg, args, cf, py::arg("select_base_inicfg_cur"));
  flashpy::def_host_call(m, "PrSelGenClearFlexs", whole, &PrSelGenClearFlexs, args, cf, py::arg("reserved_flex_section_list"));
  flashpy::def_host_call(m, "PrSelGenClrCmnSects", whole, &PrSelGenClrCmnSects, args, cf, py::arg("old_data_cmn_sections_rmv"));
  flashpy::def_host_call(m, "PrSelGenFrBaseCfg", whole, &PrSelGenFrBaseCfg, args, cf, base_para);
  flashpy::def_host_call(m, "PrSelGenFrPrMgr", whole, &PrSelGenFrPrMgr, args, cf, base_para);
  m.def(
      "PrSelGenStorageCfg",
      [](py::object args, py::object cf, std::shared_ptr<SelGenBaseCfgPara> para) {
        // pybind11 turns None into an empty shared_ptr, which would be dereferenced on the next
        // line, so it is refused here with a message that names the argument.
        if (!para) throw py::type_error("tSelGenBaseCfgPara: expected SelGenBaseCfgPara, got NoneType");
        return with_record_and_doc("PrSelGenStorageCfg", args, cf, [&](Args& a, IniDocument& d) { return PrSelGenStorageCfg(a, d, *para); });
      },
      args, cf, base_para);
  // The pairs must all have one type for the list to compile, so a function joins this loop only
  // if it has the same signature as the others; one with a further argument needs its own binding,
  // as PrSelGenStorageCfg has.
  for (auto [name, op] : {std::pair{"RegenStorageCfg", &RegenStorageCfg}, std::pair{"RegenFwdBkupRES", &RegenFwdBkupRES},
                          std::pair{"RegenFwdBkupCfg", &RegenFwdBkupCfg}, std::pair{"RegenFwdPreDefCfg", &RegenFwdPreDefCfg},
                          std::pair{"BwdRestoreRES", &BwdRestoreRES}, std::pair{"BwdGenResCfg", &BwdGenResCfg}})
    m.def(
        name,
        [name = name, op = op](py::object args, py::object cf) {
          // name and op are copies held by the lambda, because the host calls it long after the
          // loop variables are gone.
          return with_record_and_doc(name, args, cf, [&](Args& a, IniDocument& d) { return op(a, d); });
        },
        args, cf);
  // These two take no record and are bound directly, so they do not pass through the copy and
  // write-back of on_host_doc.
  m.def("RegenFwdBkupItem", &RegenFwdBkupItem, py::arg("cf"), py::arg("section_x"), py::arg("org_key_x"));
  m.def("BwdRestoreBkupItem", &BwdRestoreBkupItem, py::arg("cf"), py::arg("section_x"), py::arg("backup_key_x"));
  // Uses the default HostCall settings, not the whole-record one that the other def_host_call
  // lines of this share use.
  flashpy::def_host_call(m, "FwdGenCfgDemoTest", {}, &FwdGenCfgDemoTest, args);
}
