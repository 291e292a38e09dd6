// Download: the boot ROM's download protocol, the per-line download manager
// and the serial port object the lines hand to it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/tessary.h"
#include "args/args.h"
#include "download/dld_manage.h"
#include "download/download_const.h"
#include "download/download_trace.h"
#include "flash/handoff/dld_image_view.h"
#include "image/image_info.h"
#include "platform/serial_port.h"
#include "python/common/log_binding.h"
#include "python/common/pyhost.h"
#include "python/common/host_gil.h"

namespace py = pybind11;
using support::Bytes;

namespace {

Bytes to_bytes(const py::handle& h) {
  std::string s = py::cast<py::bytes>(h);
  return Bytes(s.begin(), s.end());
}
py::bytes to_pybytes(const Bytes& b) { return py::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

// The host's line object, asked through its own attributes.
class PyDldLine : public download::DldLine {
 public:
  explicit PyDldLine(py::object obj) : obj_(std::move(obj)), name_(py::str(obj_.attr("ModName"))) {}
  ~PyDldLine() override {
    py::gil_scoped_acquire gil;
    obj_ = py::object();
  }
  std::string ModName() const override { return name_; }
  void SetBl1ConnPeerInstType(int64_t t) override {
    py::gil_scoped_acquire gil;
    obj_.attr("SetBl1ConnPeerInstType")(t);
  }
  int64_t GetBl1LPCNonNegoCIDV() override { return call_int("GetBl1LPCNonNegoCIDV"); }
  int64_t GetBl1LPCNonNegoNCIDV() override { return call_int("GetBl1LPCNonNegoNCIDV"); }
  int64_t GetDetectPara() override { return call_int("GetDetectPara"); }
  const py::object& object() const { return obj_; }

 private:
  int64_t call_int(const char* name) {
    py::gil_scoped_acquire gil;
    return py::cast<int64_t>(obj_.attr(name)());
  }
  py::object obj_;
  std::string name_;
};

// An image descriptor of the host, read through its attributes.
class PyDldImage : public download::DldImage {
 public:
  explicit PyDldImage(py::object obj) : obj_(std::move(obj)) {}
  ~PyDldImage() override {
    py::gil_scoped_acquire gil;
    obj_ = py::object();
  }
  const void* identity() const override { return obj_.ptr(); }
  std::string imgtype() const override { return get<std::string>("imgtype"); }
  int64_t size() const override { return get<int64_t>("size"); }
  int64_t body_image_size() const override {
    py::gil_scoped_acquire gil;
    return py::cast<int64_t>(obj_.attr("imghd").attr("imgbody").attr("imagesize"));
  }
  std::string bodypath() const override { return get<std::string>("bodypath"); }
  std::shared_ptr<const Bytes> data() const override {
    py::gil_scoped_acquire gil;
    return std::make_shared<const Bytes>(to_bytes(obj_.attr("data")));
  }
  int64_t header_length() const override {
    py::gil_scoped_acquire gil;
    return py::cast<int64_t>(obj_.attr("imghd").attr("lenth")());
  }
  int64_t GetTotalSize() override { return call<int64_t>("GetTotalSize"); }
  void ChkDbgFlxChocOnNoBind() override {
    py::gil_scoped_acquire gil;
    obj_.attr("ChkDbgFlxChocOnNoBind")();
  }
  int64_t ChkAgHdForSecVerifyCond() override { return call<int64_t>("ChkAgHdForSecVerifyCond"); }
  Bytes GetAgImgBodyHash() override {
    py::gil_scoped_acquire gil;
    return to_bytes(obj_.attr("GetAgImgBodyHash")());
  }
  Bytes GetEcdsaSign() override {
    py::gil_scoped_acquire gil;
    return to_bytes(obj_.attr("GetEcdsaSign")());
  }
  int64_t GetImgBodyDldDribLen() override { return call<int64_t>("GetImgBodyDldDribLen"); }
  const py::object& object() const { return obj_; }

 private:
  template <typename T>
  T get(const char* name) const {
    py::gil_scoped_acquire gil;
    return py::cast<T>(obj_.attr(name));
  }
  template <typename T>
  T call(const char* name) {
    py::gil_scoped_acquire gil;
    return py::cast<T>(obj_.attr(name)());
  }
  py::object obj_;
};

// The Image module's descriptors are read directly; any other host object
// through its attributes.
download::DldImagePtr image_of(const py::object& o) {
  if (py::isinstance<image::ImageInfo>(o))
    return std::make_shared<download::ImageInfoView>(py::cast<std::shared_ptr<image::ImageInfo>>(o));
  return std::make_shared<PyDldImage>(o);
}

py::object image_object(const download::DldImagePtr& p) {
  if (auto* pi = dynamic_cast<PyDldImage*>(p.get())) return pi->object();
  if (auto* iv = dynamic_cast<download::ImageInfoView*>(p.get())) return py::cast(iv->info());
  return py::none();
}

// The manager together with the host line it asks.
class PyDLDManage {
 public:
  explicit PyDLDManage(py::object parent) : line_(std::move(parent)), mgr(line_) {}
  const py::object& parent() const { return line_.object(); }

 private:
  PyDldLine line_;

 public:
  download::DLDManage mgr;
};


}  // namespace

PYBIND11_MODULE(Download, m) {
  flashpy::init_module(m);
  py::module_::import("Tessary");
  py::module_::import("Kerrow");
  using namespace download;
  using platform::SerialPort;
  using R = flashpy::NoGil;

  m.attr("RspFixLen") = RspFixLen;
  m.attr("RspCrcLen") = RspCrcLen;
  m.attr("MaxRspDataLen") = MaxRspDataLen;
  m.attr("NACK") = NACK;
  m.attr("CIDV") = CIDV;
  m.attr("NCIDV") = NCIDV;
  m.attr("LPCCIDV") = LPCCIDV;
  m.attr("LPCNCIDV") = LPCNCIDV;
  m.attr("TIMIDENTIFIER") = TIMIDENTIFIER;
  m.attr("OBMIDENTIFIER") = OBMIDENTIFIER;
  m.attr("OBSIDENTIFIER") = OBSIDENTIFIER;
  m.attr("DKBIDENTIFIER") = DKBIDENTIFIER;
  m.attr("PreambleNoRspErr") = PreambleNoRspErr;
  m.attr("GetVersionCmd") = GetVersionCmd;
  m.attr("SelImageCmd") = SelImageCmd;
  m.attr("VerifyImageCmd") = VerifyImageCmd;
  m.attr("DataHeadCmd") = DataHeadCmd;
  m.attr("DownloadDataCmd") = DownloadDataCmd;
  m.attr("DoneCmd") = DoneCmd;
  m.attr("DisconnectCmd") = DisconnectCmd;
  m.attr("DldAssMemAddrCmd") = DldAssMemAddrCmd;
  m.attr("DldWriteMemCmd") = DldWriteMemCmd;
  m.attr("DldReadMemCmd") = DldReadMemCmd;
  m.attr("BRExtQICmd") = BRExtQICmd;
  m.attr("EQI_SUPPORT_LIST_IEI") = EQI_SUPPORT_LIST_IEI;
  m.attr("EQI_SEC_FUSE_INFO_IEI") = EQI_SEC_FUSE_INFO_IEI;
  m.attr("EQI_TEST_DUMP_TRIM_IEI") = EQI_TEST_DUMP_TRIM_IEI;
  m.attr("EQIGetDataInfoCmd") = EQIGetDataInfoCmd;
  m.attr("EQITestSetInfoCmd") = EQITestSetInfoCmd;
  flashpy::set_module_logger(m, download::tLogMgr(), ModName);

  m.def("crc8", [](py::bytes b) { return crc8(to_bytes(b)); });
  m.def("CalLenWithCrc8", [](uint64_t len) { return CalLenWithCrc8(len); });
  m.def("trans", [](py::bytes b) { return support::to_hex(to_bytes(b)); });
  m.def("trace", &trace);
  m.def("TraceTime", &TraceTime);
  m.def("IsGlobalReset", [](const std::string& name, py::bytes b) { return IsGlobalReset(name, to_bytes(b)); });
  m.def("SetTraceInfo", [](const args::Args& a) { SetTraceInfo(a); });
  m.def("TraceSwitches", [] {
    auto& t = Trace();
    py::dict d;
    d["TraceFlag"] = t.TraceFlag.load();
    d["TraceCmdFlag"] = t.TraceCmdFlag.load();
    d["TraceRspData"] = t.TraceRspData.load();
    d["TraceSendData"] = t.TraceSendData.load();
    d["TraceTimeFlag"] = t.TraceTimeFlag.load();
    d["TraceCfgRawData"] = t.TraceCfgRawData.load();
    d["TraceDeltaTimeFlag"] = t.TraceDeltaTimeFlag.load();
    d["TraceMsgEnable"] = t.TraceMsgEnable.load();
    d["TracePreambleDisable"] = t.TracePreambleDisable.load();
    auto tp = t.test_protocol();
    d["TestProtocol"] = tp ? py::object(py::str(*tp)) : py::object(py::int_(0));
    return d;
  });

  py::class_<platform::CancelToken, std::shared_ptr<platform::CancelToken>>(m, "CancelToken")
      .def(py::init<>())
      .def("cancel", &platform::CancelToken::cancel)
      .def("reset", &platform::CancelToken::reset)
      .def("cancelled", &platform::CancelToken::cancelled);

  py::class_<SerialPort, std::shared_ptr<SerialPort>>(m, "SerialPort")
      .def(py::init([](const std::string& port, int baudrate, double timeout) {
             flashpy::NoGil r;
             return std::make_shared<SerialPort>(port, baudrate, timeout);
           }),
           py::arg("port") = "", py::arg("baudrate") = 115200, py::arg("timeout") = 1.0)
      .def("open", [](SerialPort& s) { R r; s.open(); })
      .def("close", [](SerialPort& s) { s.close(); })
      .def_property_readonly("is_open", &SerialPort::is_open)
      .def_property("port", &SerialPort::port, &SerialPort::set_port)
      .def("read", [](SerialPort& s, size_t n) {
        Bytes b;
        {
          R r;
          b = s.read(n);
        }
        return to_pybytes(b);
      }, py::arg("size") = 1)
      .def("write", [](SerialPort& s, py::bytes data) {
        Bytes b = to_bytes(data);
        R r;
        return s.write(b);
      })
      .def("flush", [](SerialPort& s) { R r; s.flush(); })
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

  auto opt_bytes = [](const std::optional<Bytes>& b) { return b ? py::object(to_pybytes(*b)) : py::object(py::none()); };
  auto set_opt_bytes = [](std::optional<Bytes>& dst, const py::object& v) {
    if (v.is_none())
      dst.reset();
    else
      dst = to_bytes(v);
  };
  py::class_<ProtocolCmd>(m, "ProtocolCmd")
      .def(py::init([](const py::object& parent) { return ProtocolCmd(py::str(parent.attr("ModName"))); }))
      .def("Reset", &ProtocolCmd::Reset)
      .def("CmdBytes", [](ProtocolCmd& c, const SerialPort& ser) { return to_pybytes(c.CmdBytes(ser)); })
      .def("UpdateSequece", &ProtocolCmd::UpdateSequece)
      .def("Send", [](ProtocolCmd& c, SerialPort& ser) { R r; c.Send(ser); })
      .def("SendStepPackMode", [](ProtocolCmd& c, SerialPort& ser) { R r; c.SendStepPackMode(ser); })
      .def("SendCmdDelay", [](ProtocolCmd& c, SerialPort& ser) { R r; c.SendCmdDelay(ser); })
      .def("Dump", &ProtocolCmd::Dump)
      .def("DumpFix", &ProtocolCmd::DumpFix)
      .def("CmdBytesFix", [](const ProtocolCmd& c) { return to_pybytes(c.CmdBytesFix()); })
      .def_static("CalCrcWithOutCrc8", [](py::bytes b) { return ProtocolCmd::CalCrcWithOutCrc8(to_bytes(b)); })
      .def("TestAbnormalCase", [](ProtocolCmd& c, py::bytes b) { return to_pybytes(c.TestAbnormalCase(to_bytes(b))); },
           py::arg("msgbytes"))
      .def("TestAbnormalFCS", &ProtocolCmd::TestAbnormalFCS, py::arg("FCS"))
      .def("TestAbnormalDirtyData",
           [](ProtocolCmd& c, py::bytes b) { return to_pybytes(c.TestAbnormalDirtyData(to_bytes(b))); },
           py::arg("msgbytes"))
      .def_readonly("ModName", &ProtocolCmd::ModName)
      .def_readwrite("Command", &ProtocolCmd::Command)
      .def_readwrite("Sequence", &ProtocolCmd::Sequence)
      .def_readwrite("CID", &ProtocolCmd::CID)
      .def_readwrite("NCID", &ProtocolCmd::NCID)
      .def_readwrite("Lenth", &ProtocolCmd::Lenth)
      .def_property("Data", [opt_bytes](const ProtocolCmd& c) { return opt_bytes(c.Data); },
                    [set_opt_bytes](ProtocolCmd& c, const py::object& v) { set_opt_bytes(c.Data, v); })
      .def_readwrite("FCS", &ProtocolCmd::FCS)
      .def_readwrite("step", &ProtocolCmd::step)
      .def_readwrite("ErrCount", &ProtocolCmd::ErrCount);
  py::class_<ProtocolRsp>(m, "ProtocolRsp")
      .def(py::init([](const py::object& parent) { return ProtocolRsp(py::str(parent.attr("ModName"))); }))
      .def("Reset", &ProtocolRsp::Reset)
      .def("RecvRsp", [](ProtocolRsp& r, SerialPort& ser, const ProtocolCmd& c) { R g; return r.RecvRsp(ser, c); })
      .def("RspBytes", [](const ProtocolRsp& r) { return to_pybytes(r.RspBytes()); })
      .def("CheckCrc", &ProtocolRsp::CheckCrc)
      .def("CheckRsp", &ProtocolRsp::CheckRsp)
      .def("CheckDoneCmdRsp", &ProtocolRsp::CheckDoneCmdRsp)
      .def("Dump", &ProtocolRsp::Dump)
      .def_readonly("ModName", &ProtocolRsp::ModName)
      .def_readwrite("Command", &ProtocolRsp::Command)
      .def_readwrite("Sequence", &ProtocolRsp::Sequence)
      .def_readwrite("CID", &ProtocolRsp::CID)
      .def_readwrite("NCID", &ProtocolRsp::NCID)
      .def_readwrite("Status", &ProtocolRsp::Status)
      .def_readwrite("Lenth", &ProtocolRsp::Lenth)
      .def_property("Data", [opt_bytes](const ProtocolRsp& c) { return opt_bytes(c.Data); },
                    [set_opt_bytes](ProtocolRsp& c, const py::object& v) { set_opt_bytes(c.Data, v); })
      .def_readwrite("FCS", &ProtocolRsp::FCS)
      .def_readwrite("step", &ProtocolRsp::step)
      .def_readwrite("NackErrorCode", &ProtocolRsp::NackErrorCode)
      .def_readwrite("readfixlen", &ProtocolRsp::readfixlen);
  py::class_<ProtocolInfo>(m, "ProtocolInfo")
      .def(py::init([](const py::object& parent) { return ProtocolInfo(py::str(parent.attr("ModName"))); }))
      .def("Reset", &ProtocolInfo::Reset)
      .def("UpdateSize", &ProtocolInfo::UpdateSize)
      .def("UpdateRemain", &ProtocolInfo::UpdateRemain)
      .def("GetRemain", &ProtocolInfo::GetRemain)
      .def("Dump", &ProtocolInfo::Dump)
      .def_readwrite("Stat", &ProtocolInfo::Stat)
      .def_readwrite("BufferLen", &ProtocolInfo::BufferLen)
      .def_readwrite("CurImageId", &ProtocolInfo::CurImageId)
      .def_readwrite("CurLen", &ProtocolInfo::CurLen)
      .def_readwrite("CurOtherCmdSequence", &ProtocolInfo::CurOtherCmdSequence)
      .def_readwrite("CurDownCmdSequence", &ProtocolInfo::CurDownCmdSequence)
      .def_readwrite("AllSize", &ProtocolInfo::AllSize)
      .def_readwrite("Remain", &ProtocolInfo::Remain)
      .def_readonly("ModName", &ProtocolInfo::ModName)
      .def_readwrite("ReadBackData", &ProtocolInfo::ReadBackData)
      .def_property("Version", [opt_bytes](const ProtocolInfo& c) { return opt_bytes(c.Version); },
                    [set_opt_bytes](ProtocolInfo& c, const py::object& v) { set_opt_bytes(c.Version, v); });
  m.def("DumpAll", [](const std::string& name, const SerialPort& ser, ProtocolCmd& c, ProtocolRsp& r,
                      ProtocolInfo& i) { DumpAll(name, ser, c, r, i); });

  py::class_<BRExtQICmdDataCls>(m, "BRExtQICmdDataCls")
      .def(py::init<>())
      .def("Reset", &BRExtQICmdDataCls::Reset)
      .def("AssCmdInfo", &BRExtQICmdDataCls::AssCmdInfo)
      .def("to_bytes", [](const BRExtQICmdDataCls& c) { return to_pybytes(c.to_bytes()); })
      .def("SaveRspBytes", [](BRExtQICmdDataCls& c, py::bytes b) { c.SaveRspBytes(to_bytes(b)); })
      .def("GetRspBytes", [](const BRExtQICmdDataCls& c) { return to_pybytes(c.GetRspBytes()); })
      .def("DumpRspBytes", &BRExtQICmdDataCls::DumpRspBytes);
  py::class_<BREQISupListResultCls>(m, "BREQISupListResultCls")
      .def(py::init<>())
      .def("from_bytes", [](BREQISupListResultCls& c, py::bytes b) { c.from_bytes(to_bytes(b)); })
      .def("ChkIEIValid", &BREQISupListResultCls::ChkIEIValid)
      .def_readonly("SupDict", &BREQISupListResultCls::SupDict)
      .def_readonly("FCSValid", &BREQISupListResultCls::FCSValid);
  py::class_<BREQISecFuseResultCls>(m, "BREQISecFuseResultCls")
      .def(py::init<>())
      .def("from_bytes", [](BREQISecFuseResultCls& c, py::bytes b) { c.from_bytes(to_bytes(b)); })
      .def("GetSecBootEn", &BREQISecFuseResultCls::GetSecBootEn)
      .def("GetSecDldEn", &BREQISecFuseResultCls::GetSecDldEn)
      .def("GetPubkeyStat", &BREQISecFuseResultCls::GetPubkeyStat)
      .def("GetEcdsaPubkey", [](const BREQISecFuseResultCls& c) { return to_pybytes(c.GetEcdsaPubkey()); })
      .def("Valid", &BREQISecFuseResultCls::Valid);

  py::class_<DLDStat, std::shared_ptr<DLDStat>>(m, "DLDStat")
      .def_property_readonly("imginfo", [](const DLDStat& s) { return image_object(s.imginfo); })
      .def_property_readonly("dldstate", [](const DLDStat& s) { return s.dldstate.load(); })
      .def_property_readonly("dlderrval", [](const DLDStat& s) { return s.dlderrval.load(); })
      .def_property_readonly("processize", [](const DLDStat& s) { return s.processize.load(); })
      .def_readonly("bodysize", &DLDStat::bodysize)
      .def_readonly("size", &DLDStat::size);
  py::class_<SyncDetInfo>(m, "SyncDetInfo")
      .def(py::init<>())
      .def("SetSyncDetImg", [](SyncDetInfo& s, py::object img) { s.SetSyncDetImg(img.is_none() ? nullptr : image_of(img)); },
           py::arg("imginfo"))
      .def("SetSyncDetStep", &SyncDetInfo::SetSyncDetStep, py::arg("step"))
      .def("SetSyncDetEn", &SyncDetInfo::SetSyncDetEn)
      .def("SetSyncDetDis", &SyncDetInfo::SetSyncDetDis)
      .def("IsSyncDetMatch",
           [](const SyncDetInfo& s, int64_t step, py::object img) {
             auto p = img.is_none() ? nullptr : image_of(img);
             return s.IsSyncDetMatch(step, p.get());
           },
           py::arg("step"), py::arg("imginfo"))
      .def_readonly_static("step_sync_none", &SyncDetInfo::step_sync_none)
      .def_readonly_static("step_sync_idle", &SyncDetInfo::step_sync_idle)
      .def_readonly_static("step_sync_doing", &SyncDetInfo::step_sync_doing)
      .def_readonly_static("step_sync_finish", &SyncDetInfo::step_sync_finish)
      .def_property_readonly("SyncDetImg", [](const SyncDetInfo& s) { return image_object(s.SyncDetImg); })
      .def_readonly("SynDetEn", &SyncDetInfo::SynDetEn)
      .def_readonly("SynDetStep", &SyncDetInfo::SynDetStep);

  using M = PyDLDManage;
  auto imgop = [](void (DLDManage::*f)(const DldImage&)) {
    return [f](M& self, py::object img) {
      auto p = image_of(img);
      R r;
      (self.mgr.*f)(*p);
    };
  };
  py::class_<M>(m, "DLDManage")
      .def(py::init<py::object>(), py::arg("parent"))
      .def_property_readonly("tLineParent", &M::parent)
      .def_property_readonly("ModName", [](const M& s) { return s.mgr.ModName; })
      .def("SetDLDPara", [](M& s, const args::Args& a) { s.mgr.SetDLDPara(a); })
      .def("SetLastError", [](M& s, int64_t e) { s.mgr.SetLastError(e); })
      .def("GetLastError", [](M& s) { return s.mgr.GetLastError(); })
      .def("SetDLDRemapStat", [](M& s, int64_t v) { s.mgr.SetDLDRemapStat(v); })
      .def("GetDLDRemapStat", [](M& s) { return s.mgr.GetDLDRemapStat(); })
      .def("UpdateBootVagEstPara", [](M& s) { R r; s.mgr.UpdateBootVagEstPara(); })
      .def("GetBootVagEstPara", [](M& s) { return s.mgr.GetBootVagEstPara(); })
      .def("SetStep0BrPreamGlbRstBrk", [](M& s) { s.mgr.SetStep0BrPreamGlbRstBrk(); })
      .def("ClrStep0BrPreamGlbRstBrk", [](M& s) { s.mgr.ClrStep0BrPreamGlbRstBrk(); })
      .def("GetStep0BrPreamGlbRstBrk", [](M& s) { return s.mgr.GetStep0BrPreamGlbRstBrk(); })
      .def("SetStep0FdBackRomVerInt", [](M& s, uint64_t v) { s.mgr.SetStep0FdBackRomVerInt(v); })
      .def("ClrStep0FdBackRomVerInt", [](M& s) { s.mgr.ClrStep0FdBackRomVerInt(); })
      .def("GetStep0FdBackRomVerInt", [](M& s) { return s.mgr.GetStep0FdBackRomVerInt(); })
      .def_static("CompareRomVStrToRomVInt", &DLDManage::CompareRomVStrToRomVInt)
      .def_static("ChkIntValInBREQIAsdvChipListApi", &DLDManage::ChkIntValInBREQIAsdvChipListApi)
      .def("SetBl1ConnPeerInstType", [](M& s, int64_t t) { R r; s.mgr.SetBl1ConnPeerInstType(t); })
      .def("GetBl1LPCNonNegoCIDV", [](M& s) { R r; return s.mgr.GetBl1LPCNonNegoCIDV(); })
      .def("GetBl1LPCNonNegoNCIDV", [](M& s) { R r; return s.mgr.GetBl1LPCNonNegoNCIDV(); })
      .def("MsgProcess", [](M& s, SerialPort& ser, ProtocolCmd& c, ProtocolRsp& rsp, ProtocolInfo& i) {
        R r;
        return s.mgr.MsgProcess(ser, c, rsp, i);
      })
      .def("DLDIdleProcess", [](M& s, SerialPort& ser) { R r; return s.mgr.DLDIdleProcess(ser); })
      .def("DLDPreSync", [](M& s, SerialPort& ser) { R r; return s.mgr.DLDPreSync(ser); })
      .def("DetectTrySync", [](M& s, SerialPort& ser) { R r; return s.mgr.DetectTrySync(ser); })
      .def("DLDEstRemapProcess", [](M& s, SerialPort& ser) { R r; return s.mgr.DLDEstRemapProcess(ser); })
      .def("DLDEstBREQIProcess", [](M& s, SerialPort& ser, BRExtQICmdDataCls& c) { R r; return s.mgr.DLDEstBREQIProcess(ser, c); })
      .def("DLDEstBREQIASDVProc", [](M& s, SerialPort& ser) { R r; return s.mgr.DLDEstBREQIASDVProc(ser); })
      .def("DLDEstBREQITRMTSTProc", [](M& s, SerialPort& ser) { R r; return s.mgr.DLDEstBREQITRMTSTProc(ser); })
      .def("UpdBREQIAgSecDldCfg", [](M& s, SerialPort& ser, py::object img) {
        auto p = image_of(img);
        R r;
        s.mgr.UpdBREQIAgSecDldCfg(ser, *p);
      })
      .def("UpdBREQITrimDumpTstMd", [](M& s, SerialPort& ser, py::object img) {
        auto p = image_of(img);
        R r;
        s.mgr.UpdBREQITrimDumpTstMd(ser, *p);
      })
      .def("CompRomVerOrApLst", [](M& s, const ProtocolInfo& i) { R r; return s.mgr.CompRomVerOrApLst(i); }, py::arg("Info"))
      .def("CompRomVerIntSingle", [](M& s, const ProtocolInfo& i, uint64_t v) { R r; return s.mgr.CompRomVerIntSingle(i, v); },
           py::arg("Info"), py::arg("rom_version_int_single"))
      .def("CompBl1RoVerIntSingle", [](M& s, const ProtocolInfo& i, uint64_t v) { R r; return s.mgr.CompBl1RoVerIntSingle(i, v); },
           py::arg("Info"), py::arg("bl1ro_version_int"))
      .def("CompRomVerApLst", [](M& s, const ProtocolInfo& i) { R r; return s.mgr.CompRomVerApLst(i); }, py::arg("Info"))
      .def("CompBl1RomVerApLst", [](M& s, const ProtocolInfo& i) { R r; return s.mgr.CompBl1RomVerApLst(i); }, py::arg("Info"))
      .def("SetBREQIAgSecDldVerifyGoing", [](M& s) { s.mgr.SetBREQIAgSecDldVerifyGoing(); })
      .def("SetBREQIAgSecDldVerifyDone", [](M& s) { s.mgr.SetBREQIAgSecDldVerifyDone(); })
      .def("GetBREQITrimDumpTstMd", [](M& s) { return s.mgr.GetBREQITrimDumpTstMd(); })
      .def("SetBREQITrimDumpTstGoing", [](M& s) { s.mgr.SetBREQITrimDumpTstGoing(); })
      .def("SetBREQITrimDumpTstDone", [](M& s) { s.mgr.SetBREQITrimDumpTstDone(); })
      .def("ChkBREQIAgSecDldVerifyReady", [](M& s) { return s.mgr.ChkBREQIAgSecDldVerifyReady(); })
      .def("ChkBREQITrimDumpTstStart", [](M& s) { return s.mgr.ChkBREQITrimDumpTstStart(); })
      .def("GetBREQIAgBodyVerifyHash", [](M& s) { return to_pybytes(s.mgr.GetBREQIAgBodyVerifyHash()); })
      .def("GetBREQIAgBodyVerifySign", [](M& s) { return to_pybytes(s.mgr.GetBREQIAgBodyVerifySign()); })
      .def("DLDEstablishProcess", [](M& s, SerialPort& ser, py::bytes data, uint32_t id) {
        Bytes b = to_bytes(data);
        R r;
        return s.mgr.DLDEstablishProcess(ser, b, id);
      })
      .def("DLDEstablishExceptProcess", [](M& s, SerialPort& ser, py::object, py::object) {
        R r;
        return s.mgr.DLDEstablishExceptProcess(ser);
      }, py::arg("ser"), py::arg("Data") = py::none(), py::arg("ImageId") = py::none())
      .def("Download", [](M& s, SerialPort& ser, py::bytes data, uint32_t id) {
        Bytes b = to_bytes(data);
        R r;
        return s.mgr.Download(ser, b, id);
      })
      .def("DownloadVagueEst", [](M& s, SerialPort& ser, py::bytes data, uint32_t id) {
        Bytes b = to_bytes(data);
        R r;
        return s.mgr.DownloadVagueEst(ser, b, id);
      })
      .def("TryDownload", [](M& s, SerialPort& ser, py::object img, int64_t id) {
        auto p = image_of(img);
        R r;
        return s.mgr.TryDownload(ser, p, id);
      }, py::arg("ser"), py::arg("imginfo"), py::arg("imageid") = 0)
      .def("TryDownloadForm", [](M& s, SerialPort& ser, py::object img, uint32_t id) {
        auto p = image_of(img);
        R r;
        return s.mgr.TryDownloadForm(ser, p, id);
      })
      .def("DLDStatReset", [](M& s) { s.mgr.DLDStatReset(); })
      .def("DLDStatInit", [](M& s, py::object img) {
        auto p = image_of(img);
        R r;
        s.mgr.DLDStatInit(p);
      })
      .def("GetDLDStat", [](M& s, py::object img) {
        auto p = image_of(img);
        R r;
        return s.mgr.GetDLDStat(*p);
      })
      .def("SetDLDState", [](M& s, py::object img, int64_t v) {
        auto p = image_of(img);
        R r;
        s.mgr.SetDLDState(*p, v);
      })
      .def("SetDLDStart", imgop(&DLDManage::SetDLDStart))
      .def("SetDLDSuccess", imgop(&DLDManage::SetDLDSuccess))
      .def("SetDLDIdle", imgop(&DLDManage::SetDLDIdle))
      .def("SetDLDSkip", imgop(&DLDManage::SetDLDSkip))
      .def("SetDLDSynDeting", imgop(&DLDManage::SetDLDSynDeting))
      .def("SetDLDSynDetSuc", imgop(&DLDManage::SetDLDSynDetSuc))
      .def("SetDLDFail", [](M& s, py::object img, int64_t e) {
        auto p = image_of(img);
        R r;
        s.mgr.SetDLDFail(*p, e);
      })
      .def("SetDLDSynDetFail", [](M& s, py::object img, int64_t e) {
        auto p = image_of(img);
        R r;
        s.mgr.SetDLDSynDetFail(*p, e);
      })
      .def("SetDLDProcSize", [](M& s, py::object img, int64_t n) {
        auto p = image_of(img);
        R r;
        s.mgr.SetDLDProcSize(*p, n);
      })
      .def("SetDLDSynDetStepStart", [](M& s) { s.mgr.SetDLDSynDetStepStart(); })
      .def("SetDLDSynDetStepEnd", [](M& s) { s.mgr.SetDLDSynDetStepEnd(); })
      .def("GetDLDProcSize", [](M& s) { R r; return s.mgr.GetDLDProcSize(); })
      .def("ShowDldImgPer", [](M& s, py::object img, int64_t remain) {
        auto p = image_of(img);
        R r;
        s.mgr.ShowDldImgPer(*p, remain);
      })
      .def_property_readonly("DLDStatDict", [](M& s) {
        py::dict d;
        for (auto& [k, v] : s.mgr.DLDStatItems()) d[py::str(k)] = v;
        return d;
      })
      .def_property_readonly("tReSyncInfo", [](M& s) { return s.mgr.GetReSyncInfo(); })
      .def_property_readonly("BootVagEst", [](M& s) { return s.mgr.BootVagEst; })
      .def_property_readonly("max_preamble_cnt", [](M& s) { return s.mgr.max_preamble_cnt; })
      .def_property_readonly("DldRemapFlag", [](M& s) { return s.mgr.DldRemapFlag; })
      .def_property_readonly("DldRemapAddr", [](M& s) { return s.mgr.DldRemapAddr; })
      .def_property_readonly("DldRemapStat", [](M& s) { return s.mgr.DldRemapStat; })
      .def_property_readonly("rom_version_int", [](M& s) { return s.mgr.rom_version_int; })
      .def_property_readonly("rom_version_int_append_list", [](M& s) { return s.mgr.rom_version_int_append_list; })
      .def_property_readonly("bl1_sec_dld_support", [](M& s) { return s.mgr.bl1_sec_dld_support; })
      .def_property_readonly("bl1ro_version_int", [](M& s) { return s.mgr.bl1ro_version_int; })
      .def_property_readonly("bl1ro_version_int_append_list", [](M& s) { return s.mgr.bl1ro_version_int_append_list; })
      .def_property_readonly("last_err", [](M& s) { return s.mgr.last_err.load(); })
      .def_property_readonly("step0_brompream_glbrst_brk", [](M& s) { return s.mgr.step0_brompream_glbrst_brk.load(); })
      .def_property_readonly("step0_feedback_rom_version_int", [](M& s) { return s.mgr.step0_feedback_rom_version_int.load(); })
      .def_property_readonly("BREQIAgSecDldSup", [](M& s) { return s.mgr.BREQIAgSecDldSup; })
      .def_property_readonly("BREQIAgSecDldVerifyStat", [](M& s) { return s.mgr.BREQIAgSecDldVerifyStat; })
      .def_property_readonly("BREQITrimDumpTstMd", [](M& s) { return s.mgr.BREQITrimDumpTstMd; })
      .def_property_readonly("BREQITrimDumpTstStat", [](M& s) { return s.mgr.BREQITrimDumpTstStat; });
}
