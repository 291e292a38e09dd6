// Download: the boot ROM's download protocol, the per-line download manager
// and the serial port object the lines hand to it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/tessary.h"
#include "args/args.h"
#include "download/dld_manage.h"
#include "product/asso_frames.h"
#include "download/download_const.h"
#include "download/download_trace.h"
#include "platform/serial_port.h"
#include "python/common/bind_members.h"
#include "python/common/host_lists.h"
#include "python/common/start_up.h"
#include "python/common/log_binding.h"
#include "python/common/host_calls.h"
#include "python/common/module_attrs.h"
#include "python/common/pyhost.h"
#include "python/common/host_gil.h"
#include "python/common/host_methods.h"
#include "python/common/dld_images.h"
#include "python/common/dld_manager_ops.h"
#include "python/common/trace_values.h"
#include "python/common/read_only.h"

namespace py = pybind11;
using support::Bytes;
using flashpy::image_or_none;
using flashpy::to_bytes;
using flashpy::to_pybytes;

namespace {

// Connects a Python host to the boot ROM protocol records, the serial port and the download
// manager. PyDldLine stands in for the host's line object: when the C++ manager asks its line for
// something, the call is passed on to the Python method of the same name. The host builds a
// DLDManage over such a line, gives it parameters, and can also drive ProtocolCmd, ProtocolRsp and
// ProtocolInfo directly against a SerialPort. Port transfers drop the GIL, so other Python threads
// run meanwhile; bytes are converted to and from Python objects only while it is held.
class PyDldLine : public download::DldLine, flashpy::HostMethods {
 public:
  // The name is read from the host object once, here. A name changed on the host later is not seen
  // by this line.
  explicit PyDldLine(py::object obj) : HostMethods(obj), name_(flashpy::mod_name_of(obj)) {}
  // Returns a reference to the stored name, which stays valid only as long as this line object
  // lives.
  std::string ModName() const override { return name_; }
  // The string is the name looked up on the host object, so it has to match the host's method
  // exactly; the compiler cannot check it.
  void SetBl1ConnPeerInstType(int64_t t) override { call("SetBl1ConnPeerInstType", t); }
  int64_t GetBl1LPCNonNegoCIDV() override { return call_int("GetBl1LPCNonNegoCIDV"); }
  int64_t GetBl1LPCNonNegoNCIDV() override { return call_int("GetBl1LPCNonNegoNCIDV"); }
  int64_t GetDetectPara() override { return call_int("GetDetectPara"); }
  using HostMethods::object;

 private:
  std::string name_;
};

}  // namespace

FLASHPY_MODULE(Download, m) {
  flashpy::init_module(m);
  // Both modules are loaded before the bindings below, so that what they register already exists.
  py::module_::import("Tessary");
  py::module_::import("Kerrow");
  using namespace download;
  using platform::SerialPort;

  flashpy::def_numbers(m, {
      FLASHPY_NUMBER(RspFixLen), FLASHPY_NUMBER(RspCrcLen), FLASHPY_NUMBER(MaxRspDataLen), FLASHPY_NUMBER(NACK),
      FLASHPY_NUMBER(CIDV), FLASHPY_NUMBER(NCIDV), FLASHPY_NUMBER(LPCCIDV), FLASHPY_NUMBER(LPCNCIDV),
      FLASHPY_NUMBER(TIMIDENTIFIER), FLASHPY_NUMBER(OBMIDENTIFIER), FLASHPY_NUMBER(OBSIDENTIFIER),
      FLASHPY_NUMBER(DKBIDENTIFIER), FLASHPY_NUMBER(PreambleNoRspErr), FLASHPY_NUMBER(GetVersionCmd),
      FLASHPY_NUMBER(SelImageCmd), FLASHPY_NUMBER(VerifyImageCmd), FLASHPY_NUMBER(DataHeadCmd),
      FLASHPY_NUMBER(DownloadDataCmd), FLASHPY_NUMBER(DoneCmd), FLASHPY_NUMBER(DisconnectCmd),
      FLASHPY_NUMBER(DldAssMemAddrCmd), FLASHPY_NUMBER(DldWriteMemCmd), FLASHPY_NUMBER(DldReadMemCmd),
      FLASHPY_NUMBER(BRExtQICmd), FLASHPY_NUMBER(EQI_SUPPORT_LIST_IEI), FLASHPY_NUMBER(EQI_SEC_FUSE_INFO_IEI),
      FLASHPY_NUMBER(EQI_TEST_DUMP_TRIM_IEI), FLASHPY_NUMBER(EQIGetDataInfoCmd), FLASHPY_NUMBER(EQITestSetInfoCmd)
  });
  // Uses the manager that download::tLogMgr() hands out instead of making a new one for the
  // module.
  flashpy::set_module_logger(m, download::tLogMgr(), ModName);

  // A py::bytes parameter accepts bytes only; a str or a bytearray is refused with TypeError
  // before the lambda runs. The same holds for the other functions here that take py::bytes.
  m.def("crc8", [](py::bytes b) { return crc8(to_bytes(b)); }, py::arg("data"));
  // The unsigned parameter makes a negative length fail in argument conversion, so it cannot wrap
  // round to a huge value.
  m.def("CalLenWithCrc8", [](uint64_t len) { return CalLenWithCrc8(len); }, py::arg("Len"));
  m.def("trans", [](py::bytes b) { return support::to_hex(to_bytes(b)); }, py::arg("s"));
  m.def("trace", &trace, py::arg("ModName"), py::arg("msg"));
  m.def("TraceTime", &TraceTime, py::arg("ModName"));
  m.def("IsGlobalReset", [](const std::string& name, py::bytes b) { return IsGlobalReset(name, to_bytes(b)); },
        py::arg("ModName"), py::arg("Data"));

  // Held by shared_ptr, so the host and a port that was given the token through cancel_token refer
  // to the same one. One thread can then call cancel() while another is inside a read that has
  // dropped the GIL.
  flashpy::class_<platform::CancelToken, std::shared_ptr<platform::CancelToken>>(m, "CancelToken")
      .def(py::init<>())
      .def("cancel", &platform::CancelToken::cancel)
      .def("reset", &platform::CancelToken::reset)
      .def("cancelled", &platform::CancelToken::cancelled);

  // The calls that may wait on the device, such as open, read, write and flush, run without the
  // GIL, while the short ones keep it. The step value is read with load(), so another thread can
  // poll it during a transfer. The setter of rom_vcom_flag accepts None as well as a number.
  flashpy::class_<SerialPort, std::shared_ptr<SerialPort>>(m, "SerialPort")
      .def(py::init([](const std::string& port, int baudrate, double timeout) {
             // Opening a device can block, so the port is built without the GIL. That is allowed
             // because the arguments are C++ values by now and no Python object is touched inside.
             return flashpy::without_gil([&] { return std::make_shared<SerialPort>(port, baudrate, timeout); });
           }),
           py::arg("port") = "", py::arg("baudrate") = 115200, py::arg("timeout") = 1.0)
      .def("open", flashpy::released(&SerialPort::open))
      .def("close", [](SerialPort& s) { s.close(); })
      .def_property_readonly("is_open", &SerialPort::is_open)
      .def_property("port", &SerialPort::port, &SerialPort::set_port)
      .def("read", [](SerialPort& s, size_t n) { return to_pybytes(flashpy::without_gil([&] { return s.read(n); })); },
           py::arg("size") = 1)
      .def("write", [](SerialPort& s, py::bytes data) {
        // The copy has to come before the GIL is dropped, since it reads a Python object. The
        // local b then outlives the write, which refers to it. In read the order is reversed: the
        // data arrives without the GIL and becomes a Python bytes object once it is held again.
        Bytes b = to_bytes(data);
        return flashpy::without_gil([&] { return s.write(b); });
      }, py::arg("data"))
      .def("flush", flashpy::released(&SerialPort::flush))
      .def("flushInput", [](SerialPort& s) { s.flushInput(); })
      .def("flushOutput", [](SerialPort& s) { s.flushOutput(); })
      .def_property_readonly("in_waiting", &SerialPort::in_waiting)
      .def_property_readonly("out_waiting", &SerialPort::out_waiting)
      .def_property("timeout", &SerialPort::timeout, &SerialPort::set_timeout)
      .def_property("baudrate", &SerialPort::baudrate, &SerialPort::set_baudrate)
      .def("setDTR", [](SerialPort& s, bool v) { s.setDTR(v); }, py::arg("value") = true)
      .def("setRTS", [](SerialPort& s, bool v) { s.setRTS(v); }, py::arg("value") = true)
      .def_property_readonly("dtr", &SerialPort::dtr)
      .def_property_readonly("rts", &SerialPort::rts)
      .def_property("cancel_token", &SerialPort::cancel_token, &SerialPort::set_cancel_token)
      .def_property("step", [](const SerialPort& s) { return s.step.load(); }, [](SerialPort& s, int v) { s.step = v; })
      .def_property("rom_vcom_flag", [](const SerialPort& s) { return s.rom_vcom_flag; },
                    [](SerialPort& s, std::optional<int> v) { s.rom_vcom_flag = v; });

  // The three send methods run without the GIL. Until one returns, other Python threads must not
  // change the same command or port, as no lock is taken here.
  flashpy::def_members(flashpy::class_<ProtocolCmd>(m, "ProtocolCmd"))
      .def(flashpy::parent_init<ProtocolCmd>(), py::arg("parent"))
      .def("Reset", &ProtocolCmd::Reset)
      .def("CmdBytes", [](ProtocolCmd& c, const SerialPort& ser) { return to_pybytes(c.CmdBytes(ser)); }, py::arg("ser"))
      .def("UpdateSequece", &ProtocolCmd::UpdateSequece, py::arg("Info"))
      .def("Send", flashpy::released(&ProtocolCmd::Send), py::arg("ser"))
      .def("SendStepPackMode", flashpy::released(&ProtocolCmd::SendStepPackMode), py::arg("ser"))
      .def("SendCmdDelay", flashpy::released(&ProtocolCmd::SendCmdDelay), py::arg("ser"))
      .def("Dump", &ProtocolCmd::Dump, py::arg("ser"))
      .def("DumpFix", &ProtocolCmd::DumpFix)
      .def("CmdBytesFix", [](const ProtocolCmd& c) { return to_pybytes(c.CmdBytesFix()); })
      .def_static("CalCrcWithOutCrc8", [](py::bytes b) { return ProtocolCmd::CalCrcWithOutCrc8(to_bytes(b)); }, py::arg("msgbytes"))
      .def("TestAbnormalCase", [](ProtocolCmd& c, py::bytes b) { return to_pybytes(c.TestAbnormalCase(to_bytes(b))); },
           py::arg("msgbytes"))
      .def("TestAbnormalFCS", &ProtocolCmd::TestAbnormalFCS, py::arg("FCS"))
      .def("TestAbnormalDirtyData",
           [](ProtocolCmd& c, py::bytes b) { return to_pybytes(c.TestAbnormalDirtyData(to_bytes(b))); },
           py::arg("msgbytes"));
  // RecvRsp waits without the GIL and needs the command that was sent, as do the checks. The three
  // unpack methods each take their own piece of a message, so a host can feed bytes it obtained in
  // another way.
  flashpy::def_members(flashpy::class_<ProtocolRsp>(m, "ProtocolRsp"))
      .def(flashpy::parent_init<ProtocolRsp>(), py::arg("parent"))
      .def("Reset", &ProtocolRsp::Reset)
      .def("RecvRsp", [](ProtocolRsp& r, SerialPort& ser, const ProtocolCmd& c) { return flashpy::without_gil([&] { return r.RecvRsp(ser, c); }); },
           py::arg("ser"), py::arg("Cmd"))
      .def("RspBytes", [](const ProtocolRsp& r) { return to_pybytes(r.RspBytes()); })
      .def("CheckCrc", &ProtocolRsp::CheckCrc, py::arg("Cmd"))
      .def("CheckRsp", &ProtocolRsp::CheckRsp, py::arg("Cmd"))
      .def("CheckDoneCmdRsp", &ProtocolRsp::CheckDoneCmdRsp, py::arg("Cmd"))
      .def("UnpackFix", [](ProtocolRsp& r, const py::bytes& b) { r.UnpackFix(to_bytes(b)); }, py::arg("MsgFix"))
      .def("UnpackData", [](ProtocolRsp& r, const py::bytes& b) { r.UnpackData(to_bytes(b)); }, py::arg("MsgData"))
      .def("UnpackFCS", [](ProtocolRsp& r, const py::bytes& b) { r.UnpackFCS(to_bytes(b)); }, py::arg("FCSData"))
      .def("Dump", &ProtocolRsp::Dump);
  flashpy::def_members(flashpy::class_<ProtocolInfo>(m, "ProtocolInfo"))
      .def(flashpy::parent_init<ProtocolInfo>(), py::arg("parent"))
      .def("Reset", &ProtocolInfo::Reset)
      .def("UpdateSize", &ProtocolInfo::UpdateSize, py::arg("Size"))
      .def("UpdateRemain", &ProtocolInfo::UpdateRemain, py::arg("Cmd"))
      .def("GetRemain", &ProtocolInfo::GetRemain)
      .def("Dump", &ProtocolInfo::Dump);
  // The port and the records are taken by reference, so passing None raises TypeError instead of
  // reaching DumpAll.
  m.def("DumpAll", [](const std::string& name, const SerialPort& ser, ProtocolCmd& c, ProtocolRsp& r,
                      ProtocolInfo& i) { DumpAll(name, ser, c, r, i); },
        py::arg("ModName"), py::arg("ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"));

  flashpy::record<BRExtQICmdDataCls>(m, "BRExtQICmdDataCls")
      .def("Reset", &BRExtQICmdDataCls::Reset)
      .def("AssCmdInfo", &BRExtQICmdDataCls::AssCmdInfo, py::arg("EQICmd"), py::arg("EQIPara"))
      .def("to_bytes", [](const BRExtQICmdDataCls& c) { return to_pybytes(c.to_bytes()); })
      .def("SaveRspBytes", [](BRExtQICmdDataCls& c, py::bytes b) { c.SaveRspBytes(to_bytes(b)); }, py::arg("RspDataBytes"))
      .def("GetRspBytes", [](const BRExtQICmdDataCls& c) { return to_pybytes(c.GetRspBytes()); })
      .def("DumpRspBytes", &BRExtQICmdDataCls::DumpRspBytes);
  // SupDict is handed out as a read-only dict made at each access; one kept by the host does not
  // follow a later from_bytes.
  flashpy::record<BREQISupListResultCls>(m, "BREQISupListResultCls")
      .def("from_bytes", [](BREQISupListResultCls& c, py::bytes b) { c.from_bytes(to_bytes(b)); }, py::arg("bytes"))
      .def("ChkIEIValid", &BREQISupListResultCls::ChkIEIValid, py::arg("IEIVal"))
      .def_property_readonly("SupDict", [](const BREQISupListResultCls& c) { return flashpy::read_only_dict(py::cast(c.SupDict)); });
  flashpy::record<BREQISecFuseResultCls>(m, "BREQISecFuseResultCls")
      .def("from_bytes", [](BREQISecFuseResultCls& c, py::bytes b) { c.from_bytes(to_bytes(b)); }, py::arg("bytes"))
      .def("GetSecBootEn", &BREQISecFuseResultCls::GetSecBootEn)
      .def("GetSecDldEn", &BREQISecFuseResultCls::GetSecDldEn)
      .def("GetPubkeyStat", &BREQISecFuseResultCls::GetPubkeyStat)
      .def("GetEcdsaPubkey", [](const BREQISecFuseResultCls& c) { return to_pybytes(c.GetEcdsaPubkey()); })
      .def("Valid", &BREQISecFuseResultCls::Valid);

  flashpy::def_members(flashpy::class_<DLDStat, std::shared_ptr<DLDStat>>(m, "DLDStat"))
      .def(py::init([](const py::object& img) { return std::make_shared<DLDStat>(flashpy::image_of(img)); }), py::arg("imginfo"));
  // Images pass through image_or_none here, so a host may give None to SetSyncDetImg and
  // IsSyncDetMatch.
  flashpy::record<SyncDetInfo>(m, "SyncDetInfo")
      .def("SetSyncDetImg", [](SyncDetInfo& s, py::object img) { s.SetSyncDetImg(image_or_none(img)); },
           py::arg("imginfo"))
      .def("SetSyncDetStep", &SyncDetInfo::SetSyncDetStep, py::arg("step"))
      .def("SetSyncDetEn", &SyncDetInfo::SetSyncDetEn)
      .def("SetSyncDetDis", &SyncDetInfo::SetSyncDetDis)
      .def("IsSyncDetMatch",
           [](const SyncDetInfo& s, int64_t step, py::object img) {
             // The local p holds the image for the whole call, because IsSyncDetMatch gets only a
             // bare pointer, which is null if there is no image.
             auto p = image_or_none(img);
             return s.IsSyncDetMatch(step, p.get());
           },
           py::arg("step"), py::arg("imginfo"))
      .def_readonly_static("step_sync_none", &SyncDetInfo::step_sync_none)
      .def_readonly_static("step_sync_idle", &SyncDetInfo::step_sync_idle)
      .def_readonly_static("step_sync_doing", &SyncDetInfo::step_sync_doing)
      .def_readonly_static("step_sync_finish", &SyncDetInfo::step_sync_finish);

  using M = flashpy::LineManager<PyDldLine, DLDManage>;
  // M keeps the line adapter and the manager together as line and mgr, so the host object that the
  // manager calls back stays reachable through tLineParent. The class handle is named because
  // further operations are added to it below.
  flashpy::class_<M> dld(m, "DLDManage");
  // tLineParent: only a manager made over a host line has one.
  dld.def(py::init<py::object>(), py::arg("parent"))
      .def_property_readonly("tLineParent", [](const M& s) { return s.line.object(); })
      .def("SetDLDPara",
           flashpy::host_call("SetDLDPara", flashpy::kWholeRead,
                              [](M& s, const args::Args& a) { s.mgr.SetDLDPara(halvery::WithFrameValues(a)); }),
           py::arg("args"));
  // The shared operations are written for a DLDManage, and this function finds it inside M. The
  // explicit reference return type matters: without it the lambda would return a copy, and the
  // operations would not act on the real manager.
  flashpy::bind_dld_manager_ops(dld, [](M& s) -> DLDManage& { return s.mgr; });
  flashpy::def_trace_values(m, &download::Trace, &download::SetTraceInfo);
}
