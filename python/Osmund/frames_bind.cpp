// Osmund: the request frame, the reply and exchange records, and the module
// functions of trace and dump.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "loader/lpc_frames.h"
#include "loader/lpc_trace.h"
#include "platform/serial_port.h"
#include "python/Osmund/bind.h"
#include "python/common/bind_members.h"
#include "python/common/parts.h"

namespace py = pybind11;
using namespace osmund;
using namespace osmundpy;
using platform::SerialPort;

namespace {

// The request's parent as the host gave it: its ModName, and the five
// secure-download questions asked through its own methods.
class HostCmdParent : public LpcCmdParent, flashpy::HostMethods {
 public:
  // Reads the ModName once, so a later change on the host object is not seen here. The object
  // itself is held through HostMethods, and object() hands it back.
  explicit HostCmdParent(py::object obj) : HostMethods(obj), name_(mod_name_of(obj)) {}
  const std::string& GetModName() const override { return name_; }
  // This and the four questions below call into Python anew at each use, so a request follows the
  // parent's present state. They need the interpreter lock while they do so.
  int64_t ChkBl1SecDldCfgSup() const override { return call_int("ChkBl1SecDldCfgSup"); }
  int64_t ChkBl1SecDldLastNegoSuc() const override { return call_int("ChkBl1SecDldLastNegoSuc"); }
  int64_t ChkBl1LastNegoRspSecMd() const override { return call_int("ChkBl1LastNegoRspSecMd"); }
  int64_t GetBl1SecCIDV() const override { return call_int("GetBl1SecCIDV"); }
  int64_t GetBl1SecNCIDV() const override { return call_int("GetBl1SecNCIDV"); }
  using HostMethods::object;

 private:
  std::string name_;
};

// A request that keeps its parent alive; copies share the parent.
class HostLPCCmd : public LPCCmd {
 public:
  // The base class is initialised before the member, so *parent is read while the pointer is still
  // set, and the move comes after. The parent must not be null. Copies of a request share one
  // HostCmdParent, whose address therefore stays valid as long as one of them lives.
  explicit HostLPCCmd(std::shared_ptr<const HostCmdParent> parent) : LPCCmd(*parent), parent_(std::move(parent)) {}
  // Gives back the very object the host passed in, not the C++ wrapper round it.
  py::object parent() const { return parent_->object(); }

 private:
  std::shared_ptr<const HostCmdParent> parent_;
};

// Python's LPCCmd is the C++ HostLPCCmd. Bound functions that take a request must name HostLPCCmd
// as parameter, because that is the type registered here; it then converts to the base class by
// itself.
void bind_request(flashpy::module_& m) {
  using C = HostLPCCmd;
  flashpy::class_<C, std::shared_ptr<C>> cmd(m, "LPCCmd");
  // GetOrgCIDV and GetOrgNCIDV are static in C++ but take an instance here, so Python calls them
  // on a request, while CalCrcWithOutCrc8 can be called on the class. CmdBytes takes the request
  // as non-const and may change it; CmdBytesFix can't do so through its const reference.
  flashpy::def_members(cmd)
      .def(py::init([](py::object parent) { return std::make_shared<C>(std::make_shared<HostCmdParent>(parent)); }),
           py::arg("parent"))
      .def_property_readonly("tLPCMgrParent", &C::parent)
      .def("ChkBl1SecDldCfgSup", &C::ChkBl1SecDldCfgSup)
      .def("ChkBl1SecDldLastNegoSuc", &C::ChkBl1SecDldLastNegoSuc)
      .def("ChkBl1LastNegoRspSecMd", &C::ChkBl1LastNegoRspSecMd)
      .def("GetBl1SecCIDV", &C::GetBl1SecCIDV)
      .def("GetBl1SecNCIDV", &C::GetBl1SecNCIDV)
      .def("GetOrgCIDV", [](const C&) { return LPCCmd::GetOrgCIDV(); })
      .def("GetOrgNCIDV", [](const C&) { return LPCCmd::GetOrgNCIDV(); })
      .def("ChkRealCIDSetted", &C::ChkRealCIDSetted)
      .def("SetRealCID", &C::SetRealCID)
      .def("GetSettedCID", &C::GetSettedCID)
      .def("GetSettedNCID", &C::GetSettedNCID)
      .def("Reset", &C::Reset)
      .def("SetCommand", &C::SetCommand, py::arg("Command"))
      .def_static("CalCrcWithOutCrc8", [](const py::bytes& b) { return LPCCmd::CalCrcWithOutCrc8(to_bytes(b)); },
                  py::arg("msgbytes"))
      .def("TestAbnormalCase", [](const C& c, const py::bytes& b) { return to_pybytes(c.TestAbnormalCase(to_bytes(b))); },
           py::arg("msgbytes"))
      .def("TestAbnormalFCS", &C::TestAbnormalFCS, py::arg("FCS"))
      .def("TestAbnormalDirtyData",
           [](const C& c, const py::bytes& b) { return to_pybytes(c.TestAbnormalDirtyData(to_bytes(b))); },
           py::arg("msgbytes"))
      .def("CmdBytes", [](C& c) { return to_pybytes(c.CmdBytes()); })
      .def("CmdBytesFix", [](const C& c) { return to_pybytes(c.CmdBytesFix()); })
      .def("UpdateSequece", &C::UpdateSequece, py::arg("Info"))
      .def("SendCmdDelay", flashpy::released<C>(&C::SendCmdDelay), py::arg("ser"))
      .def("Send", flashpy::released<C>(&C::Send), py::arg("ser"))
      .def("Dump", &C::Dump)
      .def("DumpFix", &C::DumpFix);
  // A deep copy also runs the C++ copy constructor and ignores the memo, so the new request keeps
  // the same parent object. The host's line is not duplicated.
  value_copies(cmd);
  cmd.attr("RealCIDSettedTypeNone") = LPCCmd::RealCIDSettedTypeNone;
  cmd.attr("RealCIDSettedTypeOrg") = LPCCmd::RealCIDSettedTypeOrg;
  cmd.attr("RealCIDSettedTypeSec") = LPCCmd::RealCIDSettedTypeSec;
}

// Must follow bind_request, since several signatures here take a request.
void bind_reply(flashpy::module_& m) {
  using R = LPCRsp;
  using Cmd = HostLPCCmd;
  flashpy::class_<R, std::shared_ptr<R>> rsp(m, "LPCRsp");
  // The three Unpack methods each take one piece of a frame, so a caller using them cuts the frame
  // up itself. RecvRsp instead takes the port and the request.
  flashpy::def_members(rsp)
      .def(parent_init<R>(), py::arg("parent"))
      .def("Reset", &R::Reset)
      .def("UnpackFix", [](R& r, const py::bytes& b) { r.UnpackFix(to_bytes(b)); }, py::arg("MsgFix"))
      .def("UnpackData", [](R& r, const py::bytes& b) { r.UnpackData(to_bytes(b)); }, py::arg("MsgData"))
      .def("UnpackFCS", [](R& r, const py::bytes& b) { r.UnpackFCS(to_bytes(b)); }, py::arg("FCSData"))
      .def(
          "FixSysResetRspLen",
          [](R& r, size_t n, SerialPort& ser, const Cmd& c) {
            // The lock is given up just round the C++ call. The arguments are already C++
            // references by then, and the result becomes a Python object after the lock is back.
            // Code run inside must take the lock again before touching Python, for instance to ask
            // the request's parent.
            return flashpy::without_gil([&] { return r.FixSysResetRspLen(n, ser, c); });
          },
          py::arg("Lenth"), py::arg("ser"), py::arg("Cmd"))
      .def("RspBytes", [](const R& r) { return to_pybytes(r.RspBytes()); })
      .def(
          "RecvRsp",
          [](R& r, SerialPort& ser, const Cmd& c) {
            // Reading the port can block, so other Python threads may run meanwhile. They must not
            // change this reply or request during the call, as both are used by reference.
            return flashpy::without_gil([&] { return r.RecvRsp(ser, c); });
          },
          py::arg("ser"), py::arg("Cmd"))
      .def("CheckCrc", [](const R& r, const Cmd& c) { return r.CheckCrc(c); }, py::arg("Cmd"))
      .def("IsLikelyResetRsp", [](const R& r, const Cmd& c) { return r.IsLikelyResetRsp(c); }, py::arg("Cmd"))
      .def("CheckRsp", [](R& r, const Cmd& c) { return r.CheckRsp(c); }, py::arg("Cmd"))
      .def("Dump", &R::Dump);
  value_copies(rsp);

  flashpy::class_<LPCInfo, std::shared_ptr<LPCInfo>> info(m, "LPCInfo");
  flashpy::def_members(info)
      .def(parent_init<LPCInfo>(), py::arg("parent"))
      .def("Reset", &LPCInfo::Reset)
      .def("Dump", &LPCInfo::Dump);
  value_copies(info);

  // The request is passed as non-const, unlike the reply and info, so dumping may change it.
  m.def(
      "DumpAll",
      [](const std::string& n, HostLPCCmd& c, const LPCRsp& r, const LPCInfo& i) { DumpAll(n, c, r, i); },
      py::arg("ModName"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"));
}

void bind_trace_functions(flashpy::module_& m) {
  m.def("TraceTime", &TraceTime, py::arg("ModName"));
  m.def("trace", &trace, py::arg("ModName"), py::arg("msg"));
  m.def("ConvertWord", [](const py::bytes& b) { return ConvertWord(to_bytes(b)); }, py::arg("Data"));
  m.def("ConvertLine", [](const py::bytes& b) { return ConvertLine(to_bytes(b)); }, py::arg("Data"));
  // The lambda returns nothing, so Python gets None. The address is a separate argument and is not
  // derived from the data.
  m.def("DumpData", [](const std::string& n, int64_t addr, const py::bytes& b) { DumpData(n, addr, to_bytes(b)); },
        py::arg("ModName"), py::arg("Addr"), py::arg("Data"));
}

}  // namespace

FLASHPY_PART(Osmund, 20, frames) {
  // Without this import a script that had not loaded Download itself would find no registered port
  // type, and calls passing a port would fail with a TypeError.
  py::module_::import("Download");  // the serial port type
  bind_trace_functions(m);
  // Before bind_reply, so its signatures can show LPCCmd under its Python name.
  bind_request(m);
  bind_reply(m);
}
