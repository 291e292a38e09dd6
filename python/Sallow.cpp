// Sallow: storage names and the linear-address mapping.
#include <pybind11/pybind11.h>

#include "common/sallow.h"
#include "common/tessary.h"
#include "python/common/bind_members.h"
#include "python/common/start_up.h"
#include "python/common/host_calls.h"
#include "python/common/host_lists.h"
#include "python/common/log_binding.h"
#include "python/common/pyhost.h"

namespace py = pybind11;
using args::StorResClass;

namespace {

// Sorts a host argument into three cases: None becomes a default ExtStorRef, a StorResClass
// becomes a pointer to the host's own record, and anything else becomes Foreign instead of a type
// error. The pointer is borrowed, so the result must not outlive the call whose argument keeps
// that record alive.
sallow::ExtStorRef ext_ref(py::handle h) {
  if (h.is_none()) return {};
  if (py::isinstance<StorResClass>(h)) return h.cast<const StorResClass*>();
  return sallow::ExtStorRef::Foreign();
}

}  // namespace

FLASHPY_MODULE(Sallow, m) {
  flashpy::init_module(m);
  // Runs Tessary's own initialisation before anything is bound here; if that import fails, the
  // error is raised and Sallow does not load either.
  py::module_::import("Tessary");
  flashpy::set_module_logger(m, std::make_shared<ventry::LogMgr>(), sallow::ModName);

  flashpy::record<StorResClass, std::shared_ptr<StorResClass>>(m, "StorResClass")
      .def("GetSize", &StorResClass::GetSize)
      .def("GetBaseLNA", &StorResClass::GetBaseLNA);

  // A value that is no text equals neither type text.
  m.def("GetStorIdByStr", [](py::handle v) {
    // The type test comes before the cast, so GetStorIdByStr(5) returns StorIdLegacy without a
    // lookup, where a plain std::string parameter would raise TypeError.
    return py::isinstance<py::str>(v) ? sallow::GetStorIdByStr(v.cast<std::string>()) : tessary::StorIdLegacy;
  }, py::arg("StorTpStr"), py::pos_only());
  m.def("GetStorStrById", &sallow::GetStorStrById, py::arg("StorTpId"), py::pos_only());
  // Both parameters are plain int64_t, so the compiler cannot catch a swap: here the address comes
  // first, while GetOffstFromLNA below takes it second, after the storage id.
  m.def("GetStorIdFromLNA", py::overload_cast<int64_t, int64_t>(&sallow::GetStorIdFromLNA), py::arg("Addr"), py::arg("Len"));
  m.def("GetOffstFromLNA", py::overload_cast<int64_t, int64_t>(&sallow::GetOffstFromLNA), py::arg("StorageId"), py::arg("MemAddr"));
  // This direction takes the storage as type text, not as the id GetOffstFromLNA takes. The
  // string_view borrows the host string's buffer for the length of the call.
  m.def("GetLNAFromStorOffst", py::overload_cast<std::string_view, int64_t>(&sallow::GetLNAFromStorOffst), py::arg("stor_type"),
        py::arg("offst"));
  m.def("GetLNAFrExtStorOffst", &sallow::GetLNAFrExtStorOffst, py::arg("stor_res"), py::arg("offst"));
  m.def("ChkEFStorTypeStrForExtStor", &sallow::ChkEFStorTypeStrForExtStor, py::arg("stor_type_str"), py::pos_only());
  m.def("CheckOptStorCpFlashSup", &flashpy::check_opt_stor_cp_flash_sup, py::arg("args"));
  m.def(
      "ChkExtStorObjAreaLegal",
      [](py::handle obj, int64_t lna_addr, int64_t maxsz) {
        return sallow::ChkExtStorObjAreaLegal(ext_ref(obj), lna_addr, maxsz);
      },
      py::arg("ext_stor_obj"), py::arg("lna_addr"), py::arg("maxsz"));
  m.def(
      "GetExtStorObjOffstFrLNA",
      [](py::handle obj, int64_t lna_addr) { return sallow::GetExtStorObjOffstFrLNA(ext_ref(obj), lna_addr); },
      py::arg("ext_stor_obj"), py::arg("lna_addr"));
}
