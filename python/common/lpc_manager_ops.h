#pragma once
// The loader manager's operations as the host is given them, bound once for
// every class that holds a manager. `get` reaches the C++ manager from the
// class's holder; the owner `P` gives what differs between owners: the
// record parameter and how a call runs on it (`Record`, `on_args`,
// `on_windows`), and the host's context parameters (`SecParam`/`sec`,
// `NegoParam`/`nego`, `ChipParam`/`chip`).
#include <tuple>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"

#include "loader/lpc_manage.h"
#include "platform/serial_port.h"
#include "python/common/host_calls.h"
#include "python/common/host_gil.h"
#include "python/common/records.h"

namespace flashpy {

namespace py = pybind11;

template <class P, class H, class... Opts, class Get>
void bind_lpc_manager_ops(flashpy::class_<H, Opts...>& cls, Get get) {
  using namespace osmund;
  using Rec = typename P::Record;
  // f(record, a...) (or f(a...), a step reading nothing of the record) run
  // on the owner's record.
  auto op = [get]<class R, class... Q>(const char* name, R (LPCManage::*f)(Q...)) {
    return [&]<class... A>(std::type_identity<std::tuple<A...>>) {
      return records([get, name, f](H& s, Rec rec, A... a) -> R {
        return P::on_args(name, get(s), rec,
                          [&](args::Args& x) -> R { return flashpy::call_step(get(s), f, x, std::forward<A>(a)...); });
      });
    }(flashpy::StepParams<Q...>{});
  };
  // A read that maps addresses: the owner's flash windows at the call.
  auto in_windows = [get]<class W>(const char* name, int64_t (LPCManage::*f)(const args::Args&, const W&)) {
    return records([get, name, f](H& s, Rec rec) {
      return P::on_windows(name, get(s), rec, [&](args::Args& x, const W& w) { return (get(s).*f)(x, w); });
    });
  };
  // A read of the security fuses into the host's feedback object.
  auto sec = [get](const char* name, int64_t (LPCManage::*f)(SecCtlFeedback&)) {
    return records([get, name, f](H& s, Rec rec, typename P::SecParam ctx) {
      auto&& c = P::sec(ctx);
      return P::on_args(name, get(s), rec, [&](args::Args&) { return (get(s).*f)(c); });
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
             return flashpy::without_gil([&] { return get(s).MsgProcess(ser, cmd, rsp, info); });
           }),
           py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
      .def("LPCSyncProcessHandler",
           records([get](H& s, platform::SerialPort& ser) {
             return flashpy::without_gil([&] { return get(s).LPCSyncProcessHandler(ser); });
           }),
           py::arg("ser"))
      .def("SetLPCPara", op("SetLPCPara", &LPCManage::SetLPCPara), a)
      .def("LPCSyncProcess", op("LPCSyncProcess", &LPCManage::LPCSyncProcess), a)
      .def("LPCFlashErase", op("LPCFlashErase", &LPCManage::LPCFlashErase), a)
      .def("LPCFlashEraseStep", op("LPCFlashEraseStep", &LPCManage::LPCFlashEraseStep), a, py::arg("StepEraseCell"))
      .def("LPCMemWr", op("LPCMemWr", &LPCManage::LPCMemWr), a)
      .def("LPCMemRd", in_windows("LPCMemRd", &LPCManage::LPCMemRd), a)
      .def("LPCFlhBlk64KRd", in_windows("LPCFlhBlk64KRd", &LPCManage::LPCFlhBlk64KRd), a)
      .def("LPCMemRdFlashTest", op("LPCMemRdFlashTest", &LPCManage::LPCMemRdFlashTest), a)
      .def("LPCExtStorBlk64KExtendRd", op("LPCExtStorBlk64KExtendRd", &LPCManage::LPCExtStorBlk64KExtendRd), a, py::arg("tExtStorBlkRdCallMgr"))
      .def("LPCReadUUID", op("LPCReadUUID", &LPCManage::LPCReadUUID), a)
      .def("LPCExtStorRead", op("LPCExtStorRead", &LPCManage::LPCExtStorRead), a)
      .def("LPCMiscFetch", op("LPCMiscFetch", &LPCManage::LPCMiscFetch), a, py::arg("tMiscFetchCtx"))
      .def("LPBl1CSecDldCtxNegoCall",
           records([get](H& s, Rec rec, typename P::NegoParam ctx) {
             auto&& c = P::nego(ctx);
             return P::on_args("LPBl1CSecDldCtxNegoCall", get(s), rec, [&](args::Args&) { return get(s).LPBl1CSecDldCtxNegoCall(c); });
           }),
           a, py::arg("tFlashBl1SecDldCtx"))
      .def("LPCCatchChipInfo",
           records([get](H& s, Rec rec, typename P::ChipParam info) {
             auto&& c = P::chip(info);
             return P::on_args("LPCCatchChipInfo", get(s), rec, [&](args::Args&) { return get(s).LPCCatchChipInfo(c); });
           }),
           a, py::arg("tCatchedChipInfo"))
      .def("LPCBurnOneTrig", op("LPCBurnOneTrig", &LPCManage::LPCBurnOneTrig), a)
      .def("LPCBurnOneExtTrig",
           records([get](H& s, Rec rec, py::object opt) {
             // Any object: its StorageId counts when it has one.
             LPCOptPara para;
             const bool has = py::hasattr(opt, "StorageId");
             if (has) para.StorageId = py::cast<int64_t>(opt.attr("StorageId"));
             return P::on_args("LPCBurnOneExtTrig", get(s), rec, [&](args::Args& x) { return get(s).LPCBurnOneExtTrig(x, has ? &para : nullptr); });
           }),
           a, py::arg("tLPCOptPara"))
      .def("LPCGetBurnStat", op("LPCGetBurnStat", &LPCManage::LPCGetBurnStat), a)
      .def("LPCSysReset", op("LPCSysReset", &LPCManage::LPCSysReset), a)
      .def("LPCETCSetTermMd", op("LPCETCSetTermMd", &LPCManage::LPCETCSetTermMd), a)
      .def("LPCETCBurnExtImgTrig", op("LPCETCBurnExtImgTrig", &LPCManage::LPCETCBurnExtImgTrig), a, py::arg("tBurnExtImgIE"))
      .def("LPCETCEraseEFStor", op("LPCETCEraseEFStor", &LPCManage::LPCETCEraseEFStor), a)
      .def("LPCExtendCmdProc", op("LPCExtendCmdProc", &LPCManage::LPCExtendCmdProc), a, py::arg("tCmdCell"))
      .def("LPCETCEFStorErsStep", op("LPCETCEFStorErsStep", &LPCManage::LPCETCEFStorErsStep), a, py::arg("tETCErsEFStorIE"))
      .def("LPCETCRunTmCfg", op("LPCETCRunTmCfg", &LPCManage::LPCETCRunTmCfg), a, py::arg("tPrRunTmCtl"))
      .def("LPCTurnBl1SecDld", op("LPCTurnBl1SecDld", &LPCManage::LPCTurnBl1SecDld), a)
      .def("LPCEFuseRead", op("LPCEFuseRead", &LPCManage::LPCEFuseRead), a)
      .def("LPCEFuseBurn", op("LPCEFuseBurn", &LPCManage::LPCEFuseBurn), a)
      .def("LPCEFuseDumpFile", op("LPCEFuseDumpFile", &LPCManage::LPCEFuseDumpFile), a)
      .def("LPCEFuseRawBitsRead", op("LPCEFuseRawBitsRead", &LPCManage::LPCEFuseRawBitsRead), a)
      .def("LPCEFuseRawBitsBurn", op("LPCEFuseRawBitsBurn", &LPCManage::LPCEFuseRawBitsBurn), a)
      .def("LPCEFuseRawBitsBurn_v0_deprecated", op("LPCEFuseRawBitsBurn_v0_deprecated", &LPCManage::LPCEFuseRawBitsBurn_v0_deprecated), a)
      .def("LPCEFuseGeneralSecRead", sec("LPCEFuseGeneralSecRead", &LPCManage::LPCEFuseGeneralSecRead), a, py::arg("tSecCtlCtx"))
      .def("LPCEFuse305MSubV0SecEnRd_deprecated", sec("LPCEFuse305MSubV0SecEnRd_deprecated", &LPCManage::LPCEFuse305MSubV0SecEnRd_deprecated), a,
           py::arg("tSecCtlCtx"))
      .def("LPCEFuse305MSubV1SecEnRd_deprecated", sec("LPCEFuse305MSubV1SecEnRd_deprecated", &LPCManage::LPCEFuse305MSubV1SecEnRd_deprecated), a,
           py::arg("tSecCtlCtx"))
      .def("LPCEFuse305MSubV0SecPubKRd_deprecated", sec("LPCEFuse305MSubV0SecPubKRd_deprecated", &LPCManage::LPCEFuse305MSubV0SecPubKRd_deprecated), a,
           py::arg("tSecCtlCtx"))
      .def("LPCEFuse305MSubV0SecRead_deprecated", sec("LPCEFuse305MSubV0SecRead_deprecated", &LPCManage::LPCEFuse305MSubV0SecRead_deprecated), a,
           py::arg("tSecCtlCtx"))
      .def("LPCMiscPlatBitsFetch", sec("LPCMiscPlatBitsFetch", &LPCManage::LPCMiscPlatBitsFetch), a, py::arg("tSecCtlCtx"))
      .def("LPCMiscPubKInfoFetch", sec("LPCMiscPubKInfoFetch", &LPCManage::LPCMiscPubKInfoFetch), a, py::arg("tSecCtlCtx"));
}

}  // namespace flashpy
