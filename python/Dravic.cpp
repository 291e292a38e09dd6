// Dravic: the fuse image and the raw fuse-bit cells of the loader's eFuse commands.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "efuse/dravic.h"
#include "python/common/bind_members.h"
#include "python/common/host_lists.h"
#include "python/common/host_methods.h"
#include "python/common/module_attrs.h"
#include "python/common/start_up.h"
#include "python/common/py_bytes.h"
#include "python/common/log_binding.h"
#include "python/common/pyhost.h"

namespace py = pybind11;
using support::Bytes;
using namespace dravic;

namespace {

// Binds the fuse records and raw fuse-bit cells as Python classes by way of a few templates.
// fuse_record adds the methods that the parent-built types share; bind_record extends it for
// records whose fields are reached by name, and bind_raw for cells that carry a run of raw bits.
// The module body then picks a template for each type and adds what is particular to it, such as
// the Assign forms of the raw cells.
template <typename C>
flashpy::class_<C>& fuse_record(flashpy::class_<C>&& cls) {
  // The result refers to the handle that was passed in, often a temporary. Callers therefore go on
  // chaining in the same statement or take a copy, as bind_raw does.
  return cls.def(flashpy::parent_init<C>(), py::arg("parent"))
      .def("Reset", &C::Reset)
      .def("to_bytes", [](const C& c) { return flashpy::to_pybytes(c.to_bytes()); })
      .def("UpdateIndent", &C::UpdateIndent, py::arg("IndDepth"))
      .def("PrintObjVar", &C::PrintObjVar, py::arg("name"))
      .def("DumpValue", &C::DumpValue);
}
template <typename C>
void from_host_bytes(flashpy::class_<C>& cls) {
  cls.def("from_bytes", [](C& c, const py::bytes& b) { c.from_bytes(flashpy::to_bytes(b)); }, py::arg("data"));
}

template <typename C>
void bind_record(flashpy::module_& m, const char* name) {
  fuse_record(flashpy::def_members(flashpy::class_<C>(m, name)))
      .def("from_bytes",
           [](C& c, py::object data) {
             // An int is taken as the value of the record and anything else as its bytes. A bool
             // counts as an int in Python, so from_bytes(True) calls from_value(1). An int beyond
             // 64 signed bits raises in the cast.
             if (py::isinstance<py::int_>(data)) c.from_value(py::cast<int64_t>(data));
             else c.from_bytes(flashpy::to_bytes(data));
           },
           py::arg("data"))
      .def("__getattr__", [](const C& c, const std::string& n) { return c.Get(n); })
      .def("__setattr__", [](py::object self, const std::string& n, py::object v) {
        C& c = py::cast<C&>(self);
        // Python calls __setattr__ for every assignment, so field names are picked out first. The
        // value is cast before Set is called; a float, for instance, raises and leaves the field
        // as it was. Reading differs: __getattr__ runs only after the normal lookup has failed.
        for (const auto& f : c.FieldNames())
          if (f == n) return c.Set(n, py::cast<int64_t>(v));
        // Other names go to the base implementation in object. A plain setattr at this point would
        // come back into this function without end.
        py::module_::import("builtins").attr("object").attr("__setattr__")(self, n, v);
      });
}

template <typename C>
flashpy::class_<C> bind_raw(flashpy::module_& m, const char* name) {
  // The members listed for the base RawFuseBitsCell are attached to the derived class C, so each
  // raw cell type shows them.
  flashpy::class_<C> cls = fuse_record(flashpy::def_members<RawFuseBitsCell>(flashpy::class_<C>(m, name)));
  from_host_bytes(cls);
  return cls;
}

}  // namespace

FLASHPY_MODULE(Dravic, m) {
  flashpy::init_module(m);
  py::module_::import("Tessary");
  flashpy::set_module_logger(m, dravic::tLogMgr(), ModuleModName());
  flashpy::def_numbers(m, {FLASHPY_NUMBER(HwPlatSpareByteMaxSize), FLASHPY_NUMBER(SwAppSpareByteMaxSize),
                          FLASHPY_NUMBER(SwEcdsaByteMaxSize), FLASHPY_NUMBER(EFuseReadRspCellLen)});
  m.def("trans", [](const py::bytes& s) { return trans(flashpy::to_bytes(s)); }, py::arg("s"));
  m.def("CheckEFuseReadRspCell",
        [](const std::string& mod, const py::bytes& b) { return CheckEFuseReadRspCell(mod, flashpy::to_bytes(b)); },
        py::arg("ModName"), py::arg("data"));

  bind_record<CtrlFlagsClass>(m, "CtrlFlagsClass");
  bind_record<CtrlBurnDisClass>(m, "CtrlBurnDisClass");
  bind_record<HwTrimClass>(m, "HwTrimClass");
  bind_record<HwDCXOClass>(m, "HwDCXOClass");
  bind_record<HwPlatBitsClass>(m, "HwPlatBitsClass");
  bind_record<EFuseBurnExist>(m, "EFuseBurnExist");

  flashpy::record<LPCEFuseReadCell>(m, "LPCEFuseReadCell")
      .def("Reset", &LPCEFuseReadCell::Reset)
      .def("Assign", &LPCEFuseReadCell::Assign, py::arg("data"))
      .def("to_bytes", [](const LPCEFuseReadCell& c) { return flashpy::to_pybytes(c.to_bytes()); });

  from_host_bytes(fuse_record(flashpy::def_members(flashpy::class_<LPCEFuseRWCell>(m, "LPCEFuseRWCell")))
                      .def("raw_bytes", [](const LPCEFuseRWCell& c) { return flashpy::to_pybytes(c.raw_bytes()); })
                      .def("UpdateHash", &LPCEFuseRWCell::UpdateHash));

  // The three Assign methods share these argument names, so keyword calls look the same for each
  // cell; the write cell takes Crc in addition.
  const py::arg pos("BitPos"), len("BitLen"), data("RawFuseBitsData");
  bind_raw<LPCRawFuseBitsCell_v0_deprecated>(m, "LPCRawFuseBitsCell_v0_deprecated")
      .def("Assign", [](LPCRawFuseBitsCell_v0_deprecated& c, int64_t p, int64_t l, const py::bytes& d) {
        c.Assign(p, l, flashpy::to_bytes(d));
      }, pos, len, data);
  bind_raw<LPCRawFuseBitsRdCell>(m, "LPCRawFuseBitsRdCell")
      .def("Assign",
           [](LPCRawFuseBitsRdCell& c, int64_t p, int64_t l, const py::bytes& d) { c.Assign(p, l, flashpy::to_bytes(d)); },
           pos, len, data);
  // A second def_members adds the members of the write cell itself, since bind_raw has only added
  // those of the base.
  flashpy::def_members(bind_raw<LPCRawFuseBitsWrCell>(m, "LPCRawFuseBitsWrCell"))
      .def("Assign", [](LPCRawFuseBitsWrCell& c, int64_t p, int64_t l, const py::bytes& d,
                        int64_t crc) { c.Assign(p, l, flashpy::to_bytes(d), crc); }, pos, len, data, py::arg("Crc"));
}
