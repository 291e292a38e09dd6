// Osmund: the data cells of the loader commands and the records that carry them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "loader/lpc_cells.h"
#include "loader/lpc_manage.h"
#include "python/Osmund/bind.h"
#include "python/common/bind_members.h"
#include "python/common/parts.h"
#include "python/common/record_members.h"

namespace py = pybind11;
using namespace osmund;
using namespace osmundpy;

namespace {

// The shared_ptr holder lets Python and C++ own the same cell together. It also has to match
// value_copies, whose lambdas return a shared_ptr made by make_shared.
template <class C>
using Cls = flashpy::class_<C, std::shared_ptr<C>>;

// Common ground for the records: their members and copying, but no constructor. Until the caller
// adds a py::init, Python can't create the type, which leaves room for those that need a parent or
// a command number.
template <class C>
Cls<C> cell(flashpy::module_& m, const char* name) {
  Cls<C> cls(m, name);
  flashpy::def_members(cls);
  // Both copy.copy and copy.deepcopy become the C++ copy constructor, so a type that holds a
  // shared pointer must not go through cell(); LPCMiscFetchCtx is bound by hand for that reason.
  value_copies(cls);
  return cls;
}

// The cell is taken by non-const reference, so a to_bytes that updates the cell while encoding can
// be bound as well. The result is a separate Python bytes object.
template <class C>
void encodes(Cls<C>& cls) {
  cls.def("to_bytes", [](C& c) { return to_pybytes(c.to_bytes()); });
}

// For cells that start empty and are sent as bytes. C must have a default constructor, Reset and
// to_bytes, or the template does not compile; types lacking one of these start from cell()
// instead.
template <class C>
Cls<C> command_cell(flashpy::module_& m, const char* name) {
  Cls<C> cls = cell<C>(m, name);
  cls.def(py::init<>()).def("Reset", &C::Reset);
  encodes(cls);
  return cls;
}

// LPCOptPara goes through cell() and gets neither Reset nor to_bytes in Python. The other types
// here use command_cell and add just the setters for their own values.
void bind_memory_cells(flashpy::module_& m) {
  auto opt = cell<LPCOptPara>(m, "LPCOptPara");
  opt.def(py::init<>())
      .def("SetOptStorage", &LPCOptPara::SetOptStorage, py::arg("OptStorageId"));

  // The returned class object may be dropped after the chain: it is a handle, and the module
  // itself keeps the Python type alive.
  command_cell<LPCMemEraseCell>(m, "LPCMemEraseCell")
      .def("Assign", &LPCMemEraseCell::Assign, py::arg("EraseAddr"), py::arg("EraseLen"));

  command_cell<LPCMemRdCell>(m, "LPCMemRdCell")
      .def("Assign", &LPCMemRdCell::Assign, py::arg("RdAddr"), py::arg("RdLen"));

  // Address and length go in through Assign and the payload through AssignWrData, as two separate
  // calls. The binding does not compare the given length with the size of the data.
  command_cell<LPCMemWrCell>(m, "LPCMemWrCell")
      .def("Assign", &LPCMemWrCell::Assign, py::arg("WrAddr"), py::arg("WrLen"))
      .def("AssignWrData", [](LPCMemWrCell& c, const py::bytes& b) { c.AssignWrData(to_bytes(b)); }, py::arg("Data"));

  command_cell<LPCFlhBlkRdCell>(m, "LPCFlhBlkRdCell")
      .def("Assign", &LPCFlhBlkRdCell::Assign, py::arg("RdAddr"))
      .def("SetOptStorage", &LPCFlhBlkRdCell::SetOptStorage, py::arg("OptStorageId"))
      .def("SetOptExtStorInfo", &LPCFlhBlkRdCell::SetOptExtStorInfo, py::arg("ExtStorName"), py::arg("NameLen"));

  command_cell<LPCUUIDRdCell>(m, "LPCUUIDRdCell");
}

void bind_fetch_cells(flashpy::module_& m) {
  // Bound ahead of the context that takes it, so pybind11 can show the Python class name in the
  // signatures of SetFetchCell and GetFetchCell.
  command_cell<LPCMiscFetchCell>(m, "LPCMiscFetchCell")
      .def("SetInstPara", [](LPCMiscFetchCell& c, const py::bytes& b) { c.SetInstPara(to_bytes(b)); },
           py::arg("ParaBytes"));

  command_cell<LPCMiscFetchRspData>(m, "LPCMiscFetchRspData")
      .def("SetRspBytes", [](LPCMiscFetchRspData& c, const py::bytes& b) { c.SetRspBytes(to_bytes(b)); },
           py::arg("FetchRspBytes"));

  // The context shares the cell it was handed; a deep copy takes its own, as
  // a call's copy does.
  Cls<LPCMiscFetchCtx> ctx(m, "LPCMiscFetchCtx");
  // With value_copies, a deep copy would still point at the original's fetch cell, hence the
  // separate __deepcopy__ through CopyOf. SetFetchRspData takes a plain py::object because a
  // py::bytes parameter would refuse None before opt_to_bytes could see it.
  flashpy::def_members(ctx)
      .def(py::init<>())
      .def("SetFetchCell", &LPCMiscFetchCtx::SetFetchCell, py::arg("FetchCell"))
      .def("GetFetchCell", &LPCMiscFetchCtx::GetFetchCell)
      .def("SetFetchRspData",
           [](LPCMiscFetchCtx& c, const py::object& d) { c.SetFetchRspData(opt_to_bytes(d)); },
           py::arg("FetchRspData"))
      .def("GetFetchRspData", [](const LPCMiscFetchCtx& c) { return opt_pybytes(c.GetFetchRspData()); })
      .def("__copy__", [](const LPCMiscFetchCtx& c) { return std::make_shared<LPCMiscFetchCtx>(c); })
      .def("__deepcopy__", [](const LPCMiscFetchCtx& c, py::dict) { return flashpy::CopyOf(c); }, py::arg("memo"));

  // None of the four arguments has a default, so Python must pass them together or gets a
  // TypeError.
  command_cell<LPCTurnBl1SecDldCell>(m, "LPCTurnBl1SecDldCell")
      .def("Assign", &LPCTurnBl1SecDldCell::Assign, py::arg("CfgOrTest"), py::arg("LimitBlSecDldInCult"),
           py::arg("TestBlSecDldType"), py::arg("TestDlySec"));

  // from_bytes fills an existing cell and is not a factory: create the cell first, then decode
  // into it. This type also has to_bytes, so it works in both directions.
  command_cell<LPCResetRspCell>(m, "LPCResetRspCell")
      .def("from_bytes", [](LPCResetRspCell& c, const py::bytes& b) { c.from_bytes(to_bytes(b)); }, py::arg("data"));
}

void bind_nego_cells(flashpy::module_& m) {
  command_cell<LPCSecDldNegoCell>(m, "LPCSecDldNegoCell")
      .def("SecNegoForceCrTest", &LPCSecDldNegoCell::SecNegoForceCrTest)
      .def("SetSignBytes", [](LPCSecDldNegoCell& c, const py::bytes& b) { c.SetSignBytes(to_bytes(b)); },
           py::arg("SignBytes"))
      .def("SetMapSecLpcCId", &LPCSecDldNegoCell::SetMapSecLpcCId, py::arg("Word16"))
      .def("SetBLImgDevelopUpgFlag", &LPCSecDldNegoCell::SetBLImgDevelopUpgFlag, py::arg("UpgEn"));

  // Built from a parent, so command_cell with its default constructor does not fit. Python can
  // decode into this record but gets no to_bytes for it.
  auto peer = cell<PeerSecDldMgrData>(m, "PeerSecDldMgrData");
  peer.def(parent_init<PeerSecDldMgrData>(), py::arg("parent"))
      .def("from_bytes", [](PeerSecDldMgrData& c, const py::bytes& b) { c.from_bytes(to_bytes(b)); }, py::arg("data"));
  // These constants are copied onto the Python class, so they can be read without an instance.
  // Assigning to them in Python leaves the C++ values as they were.
  peer.attr("AgSecDldCtxCreatNone") = PeerSecDldMgrData::AgSecDldCtxCreatNone;
  peer.attr("AgSecDldCtxCreatSuc") = PeerSecDldMgrData::AgSecDldCtxCreatSuc;
  peer.attr("FixedByteLen") = PeerSecDldMgrData::FixedByteLen;

  auto rsp = cell<LPCSecDldNegoRspCell>(m, "LPCSecDldNegoRspCell");
  rsp.def(parent_init<LPCSecDldNegoRspCell>(), py::arg("parent"))
      .def("from_bytes", [](LPCSecDldNegoRspCell& c, const py::bytes& b) { c.from_bytes(to_bytes(b)); },
           py::arg("data"))
      .def("ChkNegoSuc", &LPCSecDldNegoRspCell::ChkNegoSuc)
      .def("GetDefinedCellLen", &LPCSecDldNegoRspCell::GetDefinedCellLen)
      .def("GetNegoResultBitMap", &LPCSecDldNegoRspCell::GetNegoResultBitMap)
      .def("GetNegoRspResultMd", &LPCSecDldNegoRspCell::GetNegoRspResultMd);
  rsp.attr("SecDldNegoSecNotSup") = LPCSecDldNegoRspCell::SecDldNegoSecNotSup;
  rsp.attr("SecDldNegoSecSupport") = LPCSecDldNegoRspCell::SecDldNegoSecSupport;
}

void bind_burn_cells(flashpy::module_& m) {
  command_cell<LPCBurnOneCell>(m, "LPCBurnOneCell")
      .def("Assign", &LPCBurnOneCell::Assign, py::arg("ImageId"))
      .def("SetOptStorage", &LPCBurnOneCell::SetOptStorage, py::arg("OptStorageId"));

  command_cell<ETCTermMdCell>(m, "ETCTermMdCell")
      .def("SetTermMdType", &ETCTermMdCell::SetTermMdType, py::arg("TermMdType"));

  command_cell<ETCBurnExtImgIE>(m, "ETCBurnExtImgIE");

  command_cell<ETCErsEFStorIE>(m, "ETCErsEFStorIE")
      .def("Assign", &ETCErsEFStorIE::Assign, py::arg("MemAddr"), py::arg("MemSize"));

  // The constructor requires the command number, so Reset and to_bytes are added by hand instead
  // of through command_cell. The request data may be passed as None and goes through opt_to_bytes,
  // while SaveRspBytes insists on a bytes object.
  auto ext = cell<LPCExtendCmdCell>(m, "LPCExtendCmdCell");
  ext.def(py::init<int64_t>(), py::arg("ExtendCmd"))
      .def("Reset", &LPCExtendCmdCell::Reset)
      .def("AssignDataBytes",
           [](LPCExtendCmdCell& c, const py::object& b) { c.AssignDataBytes(opt_to_bytes(b)); },
           py::arg("ExtCmdDataBytes"))
      .def("SaveRspBytes", [](LPCExtendCmdCell& c, const py::bytes& b) { c.SaveRspBytes(to_bytes(b)); },
           py::arg("RspDataBytes"))
      .def("GetRspBytes", [](const LPCExtendCmdCell& c) { return to_pybytes(c.GetRspBytes()); });
  encodes(ext);

  // Python gets its members, an empty constructor and copying, with no Reset or to_bytes.
  auto rd = cell<ExtStorBlkRdCallMgr>(m, "ExtStorBlkRdCallMgr");
  rd.def(py::init<>());
}

}  // namespace

// The order within a group matters more than that between groups: a type is best registered before
// a method signature names it.
FLASHPY_PART(Osmund, 10, cells) {
  bind_memory_cells(m);
  bind_fetch_cells(m);
  bind_nego_cells(m);
  bind_burn_cells(m);
}
