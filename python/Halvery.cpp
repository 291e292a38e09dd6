// Halvery: product frames, the product-manager file loader and the product selection.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "args/args.h"
#include "product/halvery.h"
#include "python/common/start_up.h"
#include "python/common/py_bytes.h"
#include "python/common/bind_members.h"
#include "python/common/host_json.h"
#include "python/common/host_lists.h"
#include "python/common/log_binding.h"
#include "python/common/pyhost.h"
#include "support/json.h"
#include "python/common/host_calls.h"
#include "python/common/host_gil.h"
#include "python/common/read_only.h"

namespace py = pybind11;
using namespace halvery;

namespace {

// Builds a fresh dict on each call by casting the entries one at a time, in the order entries()
// yields them. Adding or removing keys in the result therefore leaves the map itself alone, and
// entries added to the map later do not show in a dict already handed out.
template <class T>
py::dict to_dict(const NamedMap<T>& map) {
  py::dict d;
  for (const auto& [k, v] : map.entries()) d[py::str(k)] = py::cast(v);
  return d;
}

// A loader of a host value (as its JSON) and the records after it.
template <class... A>
auto json_loader(int64_t (HalveryClass::*f)(support::JsonView, A...)) {
  // The member pointer is copied into the closure and A... is deduced from it, so pybind11
  // converts the extra arguments to the types the loader declares: LoadSpecificItem gets tSpecific
  // and tProduct after its item, LoadFurtherSecCfg gets nothing more. The view is taken from
  // json_of's result within this one expression, so a loader must finish with it before it
  // returns.
  return [f](HalveryClass& h, py::handle item, A... a) { return (h.*f)(flashpy::json_of(item).view(), a...); };
}

// LoadPrMgrCfg on a record's path, or on a host object's when it has one:
// the path read through its field's conversion.
struct PrMgrCfgLoad {
  // A borrowed reference: the functor is made inside the LoadPrMgrCfg binding and must not outlive
  // that call.
  HalveryClass& h;
  int64_t operator()(const args::Args& a) const { return h.LoadPrMgrCfgAt(a.prmgrcfg_path_para); }
  int64_t operator()(flashpy::HostArgs& host) const {
    static constexpr quillet::RequestField kPath[] = {{"prmgrcfg_path_para", false}};
    // Stays empty when the host object has no such attribute, so LoadPrMgrCfgAt is told there is
    // no path instead of the call failing on a missing attribute.
    std::optional<std::string> path;
    if (host.has("prmgrcfg_path_para")) path = flashpy::ArgsFromHost(host, kPath).prmgrcfg_path_para;
    return h.LoadPrMgrCfgAt(path);
  }
};

}  // namespace

FLASHPY_MODULE(Halvery, m) {
  flashpy::init_module(m);
  // Only the side effect of importing counts here, as the returned module objects are dropped. An
  // import that raises also ends the import of Halvery, before any function or class is bound.
  py::module_::import("Tessary");
  py::module_::import("Sallow");
  flashpy::set_module_logger(m, halvery::tLogMgr(), halvery::ModName);

  m.def("GetPyExeScriptDir", &GetPyExeScriptDir);
  m.def("GetDefaultAbsFile", &GetDefaultAbsFile, py::arg("fname"));
  m.def("GetPrMgrBsAbsFile", &GetPrMgrBsAbsFile, py::arg("prmgrcfg_file"), py::arg("fname"));
  // f is already a C++ string, so the digest can be computed with the GIL released; the bytes
  // object is created only after without_gil has returned and the GIL is held again.
  m.def(
      "GetCmnFileCfgDigest",
      [](const std::string& f) { return flashpy::to_pybytes(flashpy::without_gil([&] { return GetCmnFileCfgDigest(f); })); },
      py::arg("cfgfile"));

  flashpy::record<BaseIniCfgClass>(m, "BaseIniCfgClass")
      .def("GetCfgFilePath", &BaseIniCfgClass::GetCfgFilePath);

  flashpy::record<SpecificClass>(m, "SpecificClass")
      .def("GetApSpecImg", &SpecificClass::GetApSpecImg)
      .def("GetCpSpecImg", &SpecificClass::GetCpSpecImg)
      .def("GetFmtPath", &SpecificClass::GetFmtPath);

  // The shared_ptr holder lets Python and C++ own the same product, as SelPrFrMSFCallPara does
  // through tProductSel. storage_dict gives a read-only dict built at each access, while
  // GetExtStorDict gives an ordinary dict whose added or removed keys stay in that dict.
  flashpy::record<ProductClass, std::shared_ptr<ProductClass>>(m, "ProductClass")
      .def_property_readonly("storage_dict", [](const ProductClass& p) { return flashpy::read_only_dict(to_dict(p.storage_dict)); })
      .def("SetPrMgrCfgFile", &ProductClass::SetPrMgrCfgFile, py::arg("prmgrcfg_file"))
      .def("GetPrMgrCfgFile", &ProductClass::GetPrMgrCfgFile)
      .def("GetOptStor", &ProductClass::GetOptStor, py::arg("select_stor"))
      .def("GetExtStorDict", [](const ProductClass& p) { return to_dict(p.GetExtStorDict()); })
      .def("GetApSpecImg", &ProductClass::GetApSpecImg)
      .def("GetCpSpecImg", &ProductClass::GetCpSpecImg)
      .def("GetFmtPath", &ProductClass::GetFmtPath)
      .def("GetBaseUartCfgPath", &ProductClass::GetBaseUartCfgPath)
      .def("GetBaseUsbCfgPath", &ProductClass::GetBaseUsbCfgPath);

  flashpy::record<FurtherSecCfg, std::shared_ptr<FurtherSecCfg>>(m, "FurtherSecCfg")
      .def("GetPreSecVerifyEn", &FurtherSecCfg::GetPreSecVerifyEn)
      .def("GetBREQIAsdvEn", &FurtherSecCfg::GetBREQIAsdvEn);

  flashpy::record<HalveryClass, std::shared_ptr<HalveryClass>>(m, "HalveryClass")
      .def_property_readonly("product_dict", [](const HalveryClass& h) { return flashpy::read_only_dict(to_dict(h.product_dict)); })
      .def("reset", &HalveryClass::reset)
      .def("GetLoadStat", &HalveryClass::GetLoadStat)
      .def("SetLoadStat", &HalveryClass::SetLoadStat, py::arg("LoadStat"))
      .def(
          "SetPrMgrCfgDigest",
          [](HalveryClass& h, const py::bytes& b) { h.SetPrMgrCfgDigest(flashpy::to_bytes(b)); },
          py::arg("digest"))
      .def("GetPrMgrCfgDigest",
           [](const HalveryClass& h) { return flashpy::to_pybytes(h.GetPrMgrCfgDigest()); })
      .def("ClrPrMgrCfgDigest", &HalveryClass::ClrPrMgrCfgDigest)
      .def("SetPrMgrCfgFile", &HalveryClass::SetPrMgrCfgFile, py::arg("prmgrcfg_file"))
      .def("UpdPrMgrCfgFileSz", &HalveryClass::UpdPrMgrCfgFileSz)
      .def("GetPrMgrCfgFile", &HalveryClass::GetPrMgrCfgFile)
      .def(
          "GetFurtherSecCfg", [](const HalveryClass& h) { return h.tFurtherSecCfg; })
      .def("ChkPrMgrCfgFileChg", &HalveryClass::ChkPrMgrCfgFileChg, py::arg("prmgrcfg_file"))
      .def("ProductDictReset", &HalveryClass::ProductDictReset)
      .def("LoadBaseIniCfg", &HalveryClass::LoadBaseIniCfg, py::arg("tBaseIniCfg"))
      .def("LoadSpecificItem", json_loader(&HalveryClass::LoadSpecificItem), py::arg("specific_item"), py::arg("tSpecific"),
           py::arg("tProduct"))
      .def("LoadStorageItem", json_loader(&HalveryClass::LoadStorageItem), py::arg("storage_item"), py::arg("tStorage"))
      .def("LoadProdItem", json_loader(&HalveryClass::LoadProdItem), py::arg("prod_item"), py::arg("tProduct"))
      .def("GetSelProd", &HalveryClass::GetSelProd, py::arg("select_product"))
      .def("LoadFurtherSecCfg", json_loader(&HalveryClass::LoadFurtherSecCfg), py::arg("jsonfile"))
      .def(
          "LoadPrMgrCfg",
          // the record's one attribute the loader reads, when the object has it
          [](HalveryClass& h, py::handle args) {
            // Asks for kRead, unlike the two module functions below that ask for kWholeRecord,
            // since PrMgrCfgLoad needs a single field. Both of its overloads end in
            // LoadPrMgrCfgAt.
            return flashpy::on_host_record("LoadPrMgrCfg", flashpy::HostCall{.record = flashpy::HostCall::kRead},
                                           args, PrMgrCfgLoad{h});
          },
          py::arg("args"));

  // A deep copy has its own selected product.
  flashpy::record<SelPrFrMSFCallPara, std::shared_ptr<SelPrFrMSFCallPara>>(
      m, "SelPrFrMSFCallPara", [](const SelPrFrMSFCallPara& s) { return s; },
      [](const SelPrFrMSFCallPara& s, py::handle) {
        SelPrFrMSFCallPara c = s;
        // The memberwise copy above still points at the source's product. A null selection stays
        // null and must not be dereferenced; otherwise a new ProductClass is copy-constructed, so
        // the two records no longer hold the same object, as they do after the plain copy.
        if (s.tProductSel) c.tProductSel = std::make_shared<ProductClass>(*s.tProductSel);
        return c;
      });

  flashpy::def_host_call(m, "LoadPrMgrProc", flashpy::kWholeRecord, &LoadPrMgrProc, py::arg("args"));
  flashpy::def_host_call(m, "LdXPKPrMgrProc", flashpy::kWholeRecord, &LdXPKPrMgrProc, py::arg("args"));
  m.def("GetSelProdFrLX", &GetSelProdFrLX, py::arg("tSelPrFrLX"), py::arg("tXPKFrm"), py::arg("tLocalFrm"));
}
