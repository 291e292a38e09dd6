// Quillet: configuration records, the typed reader, path rules, the digest
// gate and the hand-off of a load to a line's parameter record.
#include <pybind11/stl.h>

#include "args/trans_para.h"
#include "config/cfg_reader.h"
#include "config/digest_gate.h"
#include "config/load.h"
#include "config/param_log.h"
#include "config/paths.h"
#include "config/state.h"
#include "platform/welkin.h"
#include "python/common/start_up.h"
#include "python/common/py_bytes.h"
#include "python/common/log_binding.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "python/common/host_calls.h"
#include "python/common/host_gil.h"

namespace py = pybind11;
using namespace quillet;
using namespace args;

namespace {

// The host's dump works on the module's records.
void dump_args_para(Args& args) {
  // The edit is a named local so that it is still alive while DumpArgsPara works on the records
  // taken from it.
  RecordsEdit edit;
  DumpArgsPara(args, edit.records());
}

}  // namespace

// The order matters: the modules this one leans on are imported first, then names and functions
// are set, and the shares come last.
FLASHPY_MODULE(Quillet, m) {
  flashpy::init_module(m);
  // Kept in a variable because the loop below copies record types out of it. The copies are the
  // same type objects, so an isinstance test gives one answer under either module's name; a name
  // missing in Tessary raises and stops the import. The other three modules are imported for their
  // effect alone.
  py::module_ tessary = py::module_::import("Tessary");
  py::module_::import("Halvery");
  py::module_::import("Sallow");
  py::module_::import("Corrand");
  for (const auto& [name, value] : welkin::PublicNames()) m.attr(name.c_str()) = value;
  // The share named loader sets these two attributes from the same constants, so a change of name
  // or source has to be made in both places.
  m.attr("EmbedUsbDefVid") = args::EmbedUsbDefVid;
  m.attr("EmbedUsbDefPid") = args::EmbedUsbDefPid;
  flashpy::set_module_logger(m, std::make_shared<ventry::LogMgr>(), ModName);
  // Tessary's record types, named here too.
  for (const char* name :
       {"Args", "IniDocument", "CfgDiffCls", "USBHwidClass", "FlxFLNotExistErrInfo", "TransSubAParaClass",
        "TransAssoLdRslt", "TrAssoParaClass", "TransParaClass", "Tconfig", "LinePara", "LineConfig", "SubSelInfo",
        "PackageInfo", "TSecurity", "TAgimg", "TBlimg", "TBl2img", "TSysimg", "TCPSysimg", "StorageCfg", "TControl",
        "TPreLoadPara", "TResidentImg", "TFleximg", "TPkgFlximg", "LdCallParaClass"})
    m.attr(name) = tessary.attr(name);

  m.def("TransPlatPath", &TransPlatPath, py::arg("p"));
  // The parameter is py::bytes, so pybind11 refuses a host text instead of encoding it.
  m.def("trans", [](const py::bytes& s) { return trans(flashpy::to_bytes(s)); }, py::arg("s"));
  m.def("GetPyExeScriptDir", &GetPyExeScriptDir);
  m.def("GetPkgCfgFileAbsDir", &GetPkgCfgFileAbsDir);
  m.def("GetTopCfgFile", flashpy::released(&GetTopCfgFile));
  m.def("SetTopCfgFile", flashpy::released(&SetTopCfgFile), py::arg("cfgfile"));
  m.def("GetImageAbsFile", &GetImageAbsFile, py::arg("f"));
  m.def("GetDefaultAbsFile", &GetDefaultAbsFile, py::arg("f"));
  m.def("GetDefaultCfgFile", &GetDefaultCfgFile);
  m.def("tryupd_chinese_stat_once", flashpy::released(&tryupd_chinese_stat_once));
  m.def("chk_chinese_forbid", flashpy::released(&chk_chinese_forbid));
  m.def("find_chinese_bytes", &find_chinese_bytes, py::arg("s"));

  m.def(
      "CfgGetOpt",
      [](const support::IniDocument& cfg, const std::string& section, const std::string& option, py::object def,
         py::object datatype) -> py::object {
        // A datatype that is no text selects the text row.
        std::string dt = py::isinstance<py::str>(datatype) ? datatype.cast<std::string>() : std::string();
        // An empty result returns the host's own default object, neither copied nor converted to
        // the datatype: with a default of 7 the caller gets that 7 back. A value that was found is
        // cast by whichever alternative the variant holds.
        auto v = CfgTryGetOpt(cfg, section, option, dt);
        if (!v) return def;
        return std::visit([](const auto& x) -> py::object { return py::cast(x); }, *v);
      },
      py::arg("cfg"), py::arg("section"), py::arg("option"), py::arg("default"), py::arg("datatype"));

  m.def("GetHisDigest", [] { return flashpy::opt_pybytes(GetHisDigest()); });
  // The file's digest, or the placeholder text when it cannot be read.
  m.def(
      "GetCurDigest",
      [](const std::string& cfgfile) -> py::object {
        // The GIL is given up just for the file read. The lambda touches C++ data alone, and the
        // host objects are built on the next line, once the GIL is held again; keep Python calls
        // out of it.
        std::optional<support::Bytes> d = flashpy::without_gil([&] { return GetCurDigestOfFile(cfgfile); });
        // The two outcomes differ in type, bytes for a digest and str for the placeholder. Python
        // never finds bytes equal to str, so the placeholder cannot match a stored digest.
        return d ? py::object(flashpy::to_pybytes(*d)) : py::object(py::str("12345678"));
      },
      py::arg("cfgfile"));
  // Takes bytes alone, so passing on the placeholder text from GetCurDigest raises a TypeError and
  // is not stored as a digest.
  m.def("UpdateNewDigest", [](const py::bytes& digest) { UpdateNewDigest(flashpy::to_bytes(digest)); }, py::arg("digest"));
  m.def("ChkDgstTmLogNeed", flashpy::released(&ChkDgstTmLogNeed));

  m.def("DumpPara", &DumpPara);
  const flashpy::HostCall whole = flashpy::kWholeRecord;
  // Bound through the local wrapper, because DumpArgsPara also needs the records, which the host
  // does not pass.
  flashpy::def_host_call(m, "DumpArgsPara", whole, &dump_args_para, py::arg("args"));
  flashpy::def_host_call(m, "LoadPara", whole, &LoadPara, py::arg("args"));
  flashpy::def_host_call(m, "LoadParaToArgs", whole, &LoadParaToArgs, py::arg("args"));
  flashpy::def_host_call(m, "PreLoadConstPara", whole, &PreLoadConstPara, py::arg("args"));
  // Comes last so that the shares find the names above in place; a name that a share sets again
  // wins.
  flashpy::bind_parts("Quillet", m);  // shares in python/Quillet/
}
