// Osmund: the loader command protocol, its cells and frames, and the per-line
// loader manager.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/ferrit.h"
#include "common/sallow.h"
#include "common/tessary.h"
#include "args/args.h"
#include "loader/lpc_cells.h"
#include "loader/lpc_frames.h"
#include "loader/lpc_manage.h"
#include "loader/lpc_trace.h"
#include "platform/serial_port.h"
#include "python/common/py_bytes.h"
#include "python/common/log_binding.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "python/common/records.h"
#include "python/common/host_calls.h"
#include "python/common/host_gil.h"

namespace py = pybind11;
using support::Bytes;
using namespace osmund;

namespace {

// Host objects asked through their own attributes, with the GIL taken per call.
class PyObj {
 public:
  explicit PyObj(py::object o) : obj_(std::move(o)) {}
  ~PyObj() { flashpy::drop_host_object(obj_); }
  int64_t call_int(const char* name) const {
    flashpy::HostGil gil;
    return py::cast<int64_t>(obj_.attr(name)());
  }
  template <typename... A>
  void call(const char* name, A&&... a) const {
    flashpy::HostGil gil;
    obj_.attr(name)(std::forward<A>(a)...);
  }
  py::object obj_;
};

class PyLpcLine : public LpcLine, PyObj {
 public:
  explicit PyLpcLine(py::object o) : PyObj(std::move(o)), name_(py::str(obj_.attr("ModName"))) {}
  const std::string& GetModName() const override { return name_; }
  int64_t ChkBl1SecDldCfgSup() const override { return call_int("ChkBl1SecDldCfgSup"); }
  int64_t ChkBl1SecDldLastNegoSuc() const override { return call_int("ChkBl1SecDldLastNegoSuc"); }
  int64_t ChkBl1LastNegoRspSecMd() const override { return call_int("ChkBl1LastNegoRspSecMd"); }
  int64_t GetDetectPara() const override { return call_int("GetDetectPara"); }

 private:
  std::string name_;
};

class PyNegoCtx : public Bl1SecDldNegoCtx, PyObj {
 public:
  using PyObj::PyObj;
  Bytes NegoSignBytes() const override {
    flashpy::HostGil gil;
    return flashpy::to_bytes(obj_.attr("GetSignBytes")());
  }
  int64_t NegoMapSecLpcCId() const override { return call_int("GetMapBl1SecLpcCId"); }
  int64_t NegoBLImgDevelopUpgFlag() const override { return call_int("GetBLImgDevelopUpgFlag"); }
  int64_t NegoForceCrTest() const override { return call_int("ChkSecNegoForceCrTest"); }
  void NegoSucceeded(int64_t md) override {
    call("SetBl1SecDldLastNegoSuc");
    call("SetBl1LastNegoRspSecMd", md);
  }
  void NegoFailed() override { call("SetBl1SecDldLastNegoFail"); }
};

class PySecCtl : public SecCtlFeedback, PyObj {
 public:
  using PyObj::PyObj;
  void FeedBackSecEn(int64_t v) override { call("SetFeedBackSecEn", v); }
  void FeedBackPubK(Bytes k) override {
    flashpy::HostGil gil;
    obj_.attr("SetFeedBackPubK")(flashpy::to_pybytes(k));
  }
  void FdBackComprssPubK(Bytes k) override {
    flashpy::HostGil gil;
    obj_.attr("SetFdBackComprssPubK")(flashpy::to_pybytes(k));
  }
  int64_t GetFeedBackSecEn() const override { return call_int("GetFeedBackSecEn"); }
};

class PyChipInfo : public ChipInfoFeedback, PyObj {
 public:
  using PyObj::PyObj;
  void FeedBackRecord(std::span<const uint8_t> b) override {
    flashpy::HostGil gil;
    obj_.attr("UpdCatchedInfoByFdBkData")(flashpy::to_pybytes(Bytes(b.begin(), b.end())));
  }
};

// The manager with the line it asks, kept alive together.
struct PyLPCManage {
  explicit PyLPCManage(py::object line) : line(std::make_unique<PyLpcLine>(std::move(line))), mgr(*this->line) {}
  std::unique_ptr<PyLpcLine> line;
  LPCManage mgr;
};

using ArgsPtr = std::shared_ptr<args::Args>;

template <typename F>
auto released(F f) {
  return flashpy::records([f](PyLPCManage& m, const ArgsPtr& a) {
    return flashpy::on_own_args(*a, [&](args::Args& x) { return (m.mgr.*f)(x); });
  });
}

// released, for a read that maps addresses: the windows published at the call.
template <typename F>
auto released_in_windows(F f) {
  return flashpy::records([f](PyLPCManage& m, const ArgsPtr& a) {
    return flashpy::on_own_args(*a, [&](args::Args& x) { return (m.mgr.*f)(x, tessary::PublishedFlashWindows()); });
  });
}

// A read of the security fuses into the host's feedback object.
template <typename F>
auto sec_read(F f) {
  return flashpy::records([f](PyLPCManage& p, const ArgsPtr& a, py::object ctx) {
    PySecCtl c(std::move(ctx));
    return flashpy::on_own_args(*a, [&](args::Args& x) { return (p.mgr.*f)(x, c); });
  });
}

}  // namespace

PYBIND11_MODULE(Osmund, m) {
  flashpy::init_module(m);
  py::module_::import("Tessary");
  py::module_::import("Dravic");
  flashpy::import_public_names(m, "Ferrit");

  flashpy::set_module_logger(m, osmund::tLogMgr(), osmund::ModName());
  for (auto [name, v] : std::initializer_list<std::pair<const char*, int64_t>>{
           {"LpcFlashErase", LpcFlashErase},
           {"LpcMemRead", LpcMemRead},
           {"LpcMemWrite", LpcMemWrite},
           {"LpcFlhBlkRead", LpcFlhBlkRead},
           {"LPCFlhUUIDRd", LPCFlhUUIDRd},
           {"LPCMiscFetch", osmund::LPCMiscFetch},
           {"LpcEFuseRead", LpcEFuseRead},
           {"LpcEFuseBurn", LpcEFuseBurn},
           {"LpcEFuseRawBitsRead", LpcEFuseRawBitsRead},
           {"LpcEFuseRawBitsBurn", LpcEFuseRawBitsBurn},
           {"LpcBurnOne", LpcBurnOne},
           {"LpcGetBurnStatus", LpcGetBurnStatus},
           {"LpcKeepAlive", LpcKeepAlive},
           {"LpcSysReset", LpcSysReset},
           {"LpcBl1SecDldCtxNego", LpcBl1SecDldCtxNego},
           {"LpcTransExtendCmd", LpcTransExtendCmd},
           {"LpcETCSwtRstToPwDn", LpcETCSwtRstToPwDn},
           {"LpcETCRunTmCfg", LpcETCRunTmCfg},
           {"LpcETCTurnSecDld", LpcETCTurnSecDld},
           {"LpcETCErsExtFlh", LpcETCErsExtFlh},
           {"LpcETCBurnExtImg", LpcETCBurnExtImg},
           {"LPC_ORG_CIDV", LPC_ORG_CIDV},
           {"LPC_ORG_NCIDV", LPC_ORG_NCIDV},
           {"RspFixLen", RspFixLen},
           {"RspCrcLen", RspCrcLen},
           {"MaxRspDataLen", MaxRspDataLen},
           {"FlhBlkRdRspFakeLen", FlhBlkRdRspFakeLen},
           {"MaxRspFlhBlkRdDataLen", MaxRspFlhBlkRdDataLen},
           {"NACK", NACK},
           {"LpcSysResetAckRspCellLen", LpcSysResetAckRspCellLen},
           {"LpcSysResetNackRspDataLen", LpcSysResetNackRspDataLen},
           {"MiscFetchChipIDInst", MiscFetchChipIDInst},
           {"MiscFetchFbDevVerInst", MiscFetchFbDevVerInst},
           {"MiscFetchPlatBitsInst", MiscFetchPlatBitsInst},
           {"MiscFetchPubKInfoInst", MiscFetchPubKInfoInst},
           {"DKBIDENTIFIER", DKBIDENTIFIER},
       }) {
    m.attr(name) = v;
  }
  py::list holes;
  for (const auto& h : QvMemHoleList()) holes.append(py::make_tuple(h.Start, h.End));
  m.attr("QvMemHoleList") = holes;

  m.def("SetTraceInfo", flashpy::records([](const ArgsPtr& a) { SetTraceInfo(*a); }));
  m.def("TraceSwitches", [] {
    auto& t = Trace();
    py::dict d;
    d["TraceFlag"] = int(t.TraceFlag);
    d["TraceCmdFlag"] = int(t.TraceCmdFlag);
    d["TraceRspData"] = int(t.TraceRspData);
    d["TraceSendData"] = int(t.TraceSendData);
    d["TraceTimeFlag"] = int(t.TraceTimeFlag);
    d["TraceCfgRawData"] = int(t.TraceCfgRawData);
    d["TraceDeltaTimeFlag"] = int(t.TraceDeltaTimeFlag);
    d["TraceMsgEnable"] = int(t.TraceMsgEnable);
    d["TracePreambleDisable"] = int(t.TracePreambleDisable);
    auto tp = t.test_protocol();
    d["TestProtocol"] = tp ? py::object(py::str(*tp)) : py::object(py::int_(0));
    return d;
  });
  m.def("crc8", [](const py::bytes& b) { return crc8(flashpy::to_bytes(b)); });
  m.def("CalLenWithCrc8", [](int64_t n) { return CalLenWithCrc8(n); });
  m.def("trans", [](const py::bytes& b) { return support::to_hex(flashpy::to_bytes(b)); });
  m.def("RwMemAddrCheck", &RwMemAddrCheck);
  m.def("RwMemAddrTestMagicCheck", &RwMemAddrTestMagicCheck);
  // The storage-address functions, the same as the storage module's.
  m.def("GetStorIdByStr", [](const std::string& s) { return sallow::GetStorIdByStr(s); });
  m.def("GetStorStrById", &sallow::GetStorStrById);
  m.def("GetOffstFromLNA", py::overload_cast<int64_t, int64_t>(&sallow::GetOffstFromLNA));
  m.def("GetStorIdFromLNA", py::overload_cast<int64_t, int64_t>(&sallow::GetStorIdFromLNA));

  flashpy::bind_parts("Osmund", m);  // shares in python/Osmund/

  py::class_<PyLPCManage>(m, "LPCManage")
      .def(py::init<py::object>())
      .def_property_readonly("ModName", [](const PyLPCManage& p) { return p.mgr.ModName; })
      .def_property_readonly("SyncStat", [](const PyLPCManage& p) { return p.mgr.SyncStat; })
      .def_property_readonly("max_preamble_cnt", [](const PyLPCManage& p) { return p.mgr.max_preamble_cnt; })
      .def("GetSyncStat", [](const PyLPCManage& p) { return p.mgr.GetSyncStat(); })
      .def("SetSyncStat", [](PyLPCManage& p, int s) { p.mgr.SetSyncStat(s); })
      .def("ResetSyncStat", [](PyLPCManage& p) { p.mgr.ResetSyncStat(); })
      .def("GetDetectMode", [](const PyLPCManage& p) { return p.mgr.GetDetectMode(); })
      .def("ChkBl1SecDldCfgSup", [](const PyLPCManage& p) { return p.mgr.ChkBl1SecDldCfgSup(); })
      .def("ChkBl1SecDldLastNegoSuc", [](const PyLPCManage& p) { return p.mgr.ChkBl1SecDldLastNegoSuc(); })
      .def("ChkBl1LastNegoRspSecMd", [](const PyLPCManage& p) { return p.mgr.ChkBl1LastNegoRspSecMd(); })
      .def("GetBl1SecCIDV", [](const PyLPCManage& p) { return p.mgr.GetBl1SecCIDV(); })
      .def("GetBl1SecNCIDV", [](const PyLPCManage& p) { return p.mgr.GetBl1SecNCIDV(); })
      .def("SetLPCPara", flashpy::records([](PyLPCManage& p, const ArgsPtr& a) { p.mgr.SetLPCPara(*a); }))
      .def("LPCSyncProcess", released(&LPCManage::LPCSyncProcess))
      .def("LPCFlashErase", released(&LPCManage::LPCFlashErase))
      .def("LPCMemWr", released(&LPCManage::LPCMemWr))
      .def("LPCMemRd", released_in_windows(&LPCManage::LPCMemRd))
      .def("LPCFlhBlk64KRd", released_in_windows(&LPCManage::LPCFlhBlk64KRd))
      .def("LPCMemRdFlashTest", released(&LPCManage::LPCMemRdFlashTest))
      .def("LPCFlashEraseStep",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, const LPCMemEraseCell& step) {
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCFlashEraseStep(x, step); });
           }),
           py::arg("args"), py::arg("StepEraseCell"))
      .def("LPCExtStorBlk64KExtendRd",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, const ExtStorBlkRdCallMgr& mgr) {
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCExtStorBlk64KExtendRd(x, mgr); });
           }),
           py::arg("args"), py::arg("tExtStorBlkRdCallMgr"))
      .def("LPCSyncProcessHandler",
           flashpy::records([](PyLPCManage& p, platform::SerialPort& ser) { return p.mgr.LPCSyncProcessHandler(ser); }),
           py::arg("ser"), py::call_guard<flashpy::NoGil>())
      .def("MsgProcess",
           flashpy::records([](PyLPCManage& p, platform::SerialPort& ser, LPCCmd& cmd, LPCRsp& rsp, LPCInfo& info) {
             flashpy::NoGil nogil;
             return p.mgr.MsgProcess(ser, cmd, rsp, info);
           }),
           py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
      .def("LPCReadUUID", released(&LPCManage::LPCReadUUID))
      .def("LPCExtStorRead", released(&LPCManage::LPCExtStorRead))
      .def("LPBl1CSecDldCtxNegoCall",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, py::object ctx) {
             PyNegoCtx c(std::move(ctx));
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPBl1CSecDldCtxNegoCall(x, c); });
           }))
      .def("LPCMiscFetch",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, LPCMiscFetchCtx& ctx) {
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCMiscFetch(x, ctx); });
           }))
      .def("LPCMiscPlatBitsFetch",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, py::object ctx) {
             PySecCtl c(std::move(ctx));
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCMiscPlatBitsFetch(x, c); });
           }))
      .def("LPCMiscPubKInfoFetch",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, py::object ctx) {
             PySecCtl c(std::move(ctx));
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCMiscPubKInfoFetch(x, c); });
           }))
      .def("LPCCatchChipInfo",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, py::object info) {
             PyChipInfo c(std::move(info));
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCCatchChipInfo(x, c); });
           }))
      .def_property_readonly("LastBurnStatus", [](const PyLPCManage& p) { return p.mgr.LastBurnStatus; })
      .def("LPCBurnOneTrig", released(&LPCManage::LPCBurnOneTrig))
      .def(
          "LPCBurnOneExtTrig",
          flashpy::records([](PyLPCManage& p, const ArgsPtr& a, py::object opt) {
            // Any object: its StorageId counts when it has one.
            LPCOptPara para;
            const bool has = py::hasattr(opt, "StorageId");
            if (has) para.StorageId = py::cast<int64_t>(opt.attr("StorageId"));
            return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCBurnOneExtTrig(x, has ? &para : nullptr); });
          }),
          py::arg("args"), py::arg("tLPCOptPara"))
      .def("LPCGetBurnStat", released(&LPCManage::LPCGetBurnStat))
      .def("LPCSysReset", released(&LPCManage::LPCSysReset))
      .def("LPCETCSetTermMd", released(&LPCManage::LPCETCSetTermMd))
      .def("LPCETCBurnExtImgTrig",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, ETCBurnExtImgIE& ie) {
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCETCBurnExtImgTrig(x, ie); });
           }))
      .def("LPCETCEraseEFStor", released(&LPCManage::LPCETCEraseEFStor))
      .def("LPCExtendCmdProc",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, LPCExtendCmdCell& cell) {
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCExtendCmdProc(x, cell); });
           }),
           py::arg("args"), py::arg("tCmdCell"))
      .def("LPCETCEFStorErsStep",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, ETCErsEFStorIE& ie) {
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCETCEFStorErsStep(x, ie); });
           }),
           py::arg("args"), py::arg("tETCErsEFStorIE"))
      .def("LPCETCRunTmCfg",
           flashpy::records([](PyLPCManage& p, const ArgsPtr& a, ferrit::PrRunTmCtlParaCls& para) {
             return flashpy::on_own_args(*a, [&](args::Args& x) { return p.mgr.LPCETCRunTmCfg(x, para); });
           }))
      .def("LPCTurnBl1SecDld", released(&LPCManage::LPCTurnBl1SecDld))
      .def("LPCEFuseRead", released(&LPCManage::LPCEFuseRead))
      .def("LPCEFuseBurn", released(&LPCManage::LPCEFuseBurn))
      .def("LPCEFuseDumpFile", released(&LPCManage::LPCEFuseDumpFile))
      .def("LPCEFuseRawBitsRead", released(&LPCManage::LPCEFuseRawBitsRead))
      .def("LPCEFuseRawBitsBurn", released(&LPCManage::LPCEFuseRawBitsBurn))
      .def("LPCEFuseRawBitsBurn_v0_deprecated", released(&LPCManage::LPCEFuseRawBitsBurn_v0_deprecated))
      .def("LPCEFuse305MSubV0SecEnRd_deprecated", sec_read(&LPCManage::LPCEFuse305MSubV0SecEnRd_deprecated))
      .def("LPCEFuse305MSubV1SecEnRd_deprecated", sec_read(&LPCManage::LPCEFuse305MSubV1SecEnRd_deprecated))
      .def("LPCEFuse305MSubV0SecPubKRd_deprecated", sec_read(&LPCManage::LPCEFuse305MSubV0SecPubKRd_deprecated))
      .def("LPCEFuse305MSubV0SecRead_deprecated", sec_read(&LPCManage::LPCEFuse305MSubV0SecRead_deprecated))
      .def("LPCEFuseGeneralSecRead", sec_read(&LPCManage::LPCEFuseGeneralSecRead));
}
