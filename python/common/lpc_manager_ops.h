#pragma once
// The loader manager's operations as the host is given them, bound once for
// every class that holds a manager. `get` reaches the C++ manager from the
// class's holder; the owner `P` gives what differs between owners: the
// record parameter and how a call runs on it (`Record`, `on_args`,
// `on_windows`), and the host's context parameters (`SecParam`/`sec`,
// `NegoParam`/`nego`, `ChipParam`/`chip`).
#include <utility>

#include <pybind11/pybind11.h>

#include "loader/lpc_manage.h"
#include "platform/serial_port.h"
#include "python/common/host_calls.h"
#include "python/common/host_gil.h"
#include "python/common/records.h"

namespace flashpy {

namespace py = pybind11;

template <class P, class H, class... Opts, class Get>
void bind_lpc_manager_ops(py::class_<H, Opts...>& cls, Get get) {
  using namespace osmund;
  using Rec = typename P::Record;
  // f(record, a...) run on the owner's record.
  auto op = [get]<class R, class A0, class... A>(R (LPCManage::*f)(A0, A...)) {
    return records([get, f](H& s, Rec rec, A... a) -> R {
      return P::on_args(rec, [&](args::Args& x) -> R { return (get(s).*f)(x, std::forward<A>(a)...); });
    });
  };
  // A read that maps addresses: the owner's flash windows at the call.
  auto in_windows = [get]<class W>(int64_t (LPCManage::*f)(const args::Args&, const W&)) {
    return records([get, f](H& s, Rec rec) {
      return P::on_windows(rec, [&](args::Args& x, const W& w) { return (get(s).*f)(x, w); });
    });
  };
  // A read of the security fuses into the host's feedback object.
  auto sec = [get](int64_t (LPCManage::*f)(const args::Args&, SecCtlFeedback&)) {
    return records([get, f](H& s, Rec rec, typename P::SecParam ctx) {
      auto&& c = P::sec(ctx);
      return P::on_args(rec, [&](args::Args& x) { return (get(s).*f)(x, c); });
    });
  };
  const auto a = py::arg("args");
  cls.def_property_readonly("ModName", [get](H& s) { return get(s).ModName; })
      .def_property_readonly("SyncStat", [get](H& s) { return get(s).SyncStat; })
      .def_property_readonly("max_preamble_cnt", [get](H& s) { return get(s).max_preamble_cnt; })
      .def_property_readonly("LastBurnStatus", [get](H& s) { return get(s).LastBurnStatus; })
      .def("GetSyncStat", [get](H& s) { return get(s).GetSyncStat(); })
      .def("SetSyncStat", [get](H& s, int st) { get(s).SetSyncStat(st); }, py::arg("SyncStat"))
      .def("ResetSyncStat", [get](H& s) { get(s).ResetSyncStat(); })
      .def("GetDetectMode", [get](H& s) { return get(s).GetDetectMode(); })
      .def("ChkBl1SecDldCfgSup", [get](H& s) { return get(s).ChkBl1SecDldCfgSup(); })
      .def("ChkBl1SecDldLastNegoSuc", [get](H& s) { return get(s).ChkBl1SecDldLastNegoSuc(); })
      .def("ChkBl1LastNegoRspSecMd", [get](H& s) { return get(s).ChkBl1LastNegoRspSecMd(); })
      .def("GetBl1SecCIDV", [get](H& s) { return get(s).GetBl1SecCIDV(); })
      .def("GetBl1SecNCIDV", [get](H& s) { return get(s).GetBl1SecNCIDV(); })
      .def("MsgProcess",
           records([get](H& s, platform::SerialPort& ser, LPCCmd& cmd, LPCRsp& rsp, LPCInfo& info) {
             NoGil nogil;
             return get(s).MsgProcess(ser, cmd, rsp, info);
           }),
           py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
      .def("LPCSyncProcessHandler",
           records([get](H& s, platform::SerialPort& ser) {
             NoGil nogil;
             return get(s).LPCSyncProcessHandler(ser);
           }),
           py::arg("ser"))
      .def("SetLPCPara", op(&LPCManage::SetLPCPara), a)
      .def("LPCSyncProcess", op(&LPCManage::LPCSyncProcess), a)
      .def("LPCFlashErase", op(&LPCManage::LPCFlashErase), a)
      .def("LPCFlashEraseStep", op(&LPCManage::LPCFlashEraseStep), a, py::arg("StepEraseCell"))
      .def("LPCMemWr", op(&LPCManage::LPCMemWr), a)
      .def("LPCMemRd", in_windows(&LPCManage::LPCMemRd), a)
      .def("LPCFlhBlk64KRd", in_windows(&LPCManage::LPCFlhBlk64KRd), a)
      .def("LPCMemRdFlashTest", op(&LPCManage::LPCMemRdFlashTest), a)
      .def("LPCExtStorBlk64KExtendRd", op(&LPCManage::LPCExtStorBlk64KExtendRd), a, py::arg("tExtStorBlkRdCallMgr"))
      .def("LPCReadUUID", op(&LPCManage::LPCReadUUID), a)
      .def("LPCExtStorRead", op(&LPCManage::LPCExtStorRead), a)
      .def("LPCMiscFetch", op(&LPCManage::LPCMiscFetch), a, py::arg("tMiscFetchCtx"))
      .def("LPBl1CSecDldCtxNegoCall",
           records([get](H& s, Rec rec, typename P::NegoParam ctx) {
             auto&& c = P::nego(ctx);
             return P::on_args(rec, [&](args::Args& x) { return get(s).LPBl1CSecDldCtxNegoCall(x, c); });
           }),
           a, py::arg("tFlashBl1SecDldCtx"))
      .def("LPCCatchChipInfo",
           records([get](H& s, Rec rec, typename P::ChipParam info) {
             auto&& c = P::chip(info);
             return P::on_args(rec, [&](args::Args& x) { return get(s).LPCCatchChipInfo(x, c); });
           }),
           a, py::arg("tCatchedChipInfo"))
      .def("LPCBurnOneTrig", op(&LPCManage::LPCBurnOneTrig), a)
      .def("LPCBurnOneExtTrig",
           records([get](H& s, Rec rec, py::object opt) {
             // Any object: its StorageId counts when it has one.
             LPCOptPara para;
             const bool has = py::hasattr(opt, "StorageId");
             if (has) para.StorageId = py::cast<int64_t>(opt.attr("StorageId"));
             return P::on_args(rec, [&](args::Args& x) { return get(s).LPCBurnOneExtTrig(x, has ? &para : nullptr); });
           }),
           a, py::arg("tLPCOptPara"))
      .def("LPCGetBurnStat", op(&LPCManage::LPCGetBurnStat), a)
      .def("LPCSysReset", op(&LPCManage::LPCSysReset), a)
      .def("LPCETCSetTermMd", op(&LPCManage::LPCETCSetTermMd), a)
      .def("LPCETCBurnExtImgTrig", op(&LPCManage::LPCETCBurnExtImgTrig), a, py::arg("tBurnExtImgIE"))
      .def("LPCETCEraseEFStor", op(&LPCManage::LPCETCEraseEFStor), a)
      .def("LPCExtendCmdProc", op(&LPCManage::LPCExtendCmdProc), a, py::arg("tCmdCell"))
      .def("LPCETCEFStorErsStep", op(&LPCManage::LPCETCEFStorErsStep), a, py::arg("tETCErsEFStorIE"))
      .def("LPCETCRunTmCfg", op(&LPCManage::LPCETCRunTmCfg), a, py::arg("tPrRunTmCtl"))
      .def("LPCTurnBl1SecDld", op(&LPCManage::LPCTurnBl1SecDld), a)
      .def("LPCEFuseRead", op(&LPCManage::LPCEFuseRead), a)
      .def("LPCEFuseBurn", op(&LPCManage::LPCEFuseBurn), a)
      .def("LPCEFuseDumpFile", op(&LPCManage::LPCEFuseDumpFile), a)
      .def("LPCEFuseRawBitsRead", op(&LPCManage::LPCEFuseRawBitsRead), a)
      .def("LPCEFuseRawBitsBurn", op(&LPCManage::LPCEFuseRawBitsBurn), a)
      .def("LPCEFuseRawBitsBurn_v0_deprecated", op(&LPCManage::LPCEFuseRawBitsBurn_v0_deprecated), a)
      .def("LPCEFuseGeneralSecRead", sec(&LPCManage::LPCEFuseGeneralSecRead), a, py::arg("tSecCtlCtx"))
      .def("LPCEFuse305MSubV0SecEnRd_deprecated", sec(&LPCManage::LPCEFuse305MSubV0SecEnRd_deprecated), a,
           py::arg("tSecCtlCtx"))
      .def("LPCEFuse305MSubV1SecEnRd_deprecated", sec(&LPCManage::LPCEFuse305MSubV1SecEnRd_deprecated), a,
           py::arg("tSecCtlCtx"))
      .def("LPCEFuse305MSubV0SecPubKRd_deprecated", sec(&LPCManage::LPCEFuse305MSubV0SecPubKRd_deprecated), a,
           py::arg("tSecCtlCtx"))
      .def("LPCEFuse305MSubV0SecRead_deprecated", sec(&LPCManage::LPCEFuse305MSubV0SecRead_deprecated), a,
           py::arg("tSecCtlCtx"))
      .def("LPCMiscPlatBitsFetch", sec(&LPCManage::LPCMiscPlatBitsFetch), a, py::arg("tSecCtlCtx"))
      .def("LPCMiscPubKInfoFetch", sec(&LPCManage::LPCMiscPubKInfoFetch), a, py::arg("tSecCtlCtx"));
}

}  // namespace flashpy
