/*
 * Turns LPCManage methods into Python methods of a pybind11 class, with small factories that build
 * one host callable from one member pointer. A call that works on a record arrives as the holder
 * and the untouched host object; the owner makes an args::Args of it and runs a step, which calls
 * the manager and hands its result back the same way. Plain state queries skip the owner and go
 * straight to the manager. The factories keep nothing between calls: `get` finds the manager anew
 * each time.
 */
#pragma once
// The loader manager's operations, bound once for every class that holds a
// manager (`get` reaches it from the holder). The owner `P` gives what
// differs: how a call runs on the host's record (`on_args`, `on_windows`),
// and the host's contexts (`sec`, `nego`, `chip`).
#include <tuple>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"

#include "loader/lpc_manage.h"
#include "platform/serial_port.h"
#include "python/common/host_calls.h"
#include "python/common/host_gil.h"
#include "python/common/manager_ops.h"
#include "python/common/records.h"

namespace flashpy {

namespace py = pybind11;

// Callers name `P` explicitly, while the holder, the class options and `Get` are deduced. `get` is
// copied into each bound callable, and those live as long as the class, so it must not refer to
// locals of the code that calls this function.
template <class P, class H, class... Opts, class Get>
void bind_lpc_manager_ops(flashpy::class_<H, Opts...>& cls, Get get) {
  using namespace osmund;
  // f(record, a...) (or f(a...)) run on the owner's record.
  auto op = [get]<class R, class... Q>(const char* name, R (LPCManage::*f)(Q...)) {
    // The tuple serves only to deduce the pack A, the host arguments that follow the record. This
    // outer lambda is called at once, so it may capture by reference; the one it returns outlives
    // it and copies get, name and f. For LPCFlashEraseStep, A holds one type, matched by the one
    // py::arg after `a`; for LPCMemWr it is empty. pybind11 checks that count at compile time, so
    // a new method parameter needs its own py::arg.
    return [&]<class... A>(std::type_identity<std::tuple<A...>>) {
      return records([get, name, f](H& s, py::object rec, A... a) -> R {
        // The step refers to this call's locals, so the owner has to finish with it before on_args
        // returns. It forwards the arguments, which moves those taken by value: a second run of
        // the same step could see them emptied.
        return P::on_args(name, get(s), rec,
                          [&](args::Args& x) -> R { return flashpy::call_step(get(s), f, x, std::forward<A>(a)...); });
      });
    }(flashpy::StepParams<Q...>{});
  };
  // A read that maps addresses: the owner's flash windows at the call.
  auto in_windows = [get]<class Part, class W>(const char* name, int64_t (LPCManage::*f)(const Part&, const W&)) {
    // W is deduced from the manager method's second parameter, so the owner's windows must come in
    // the type that method reads. They are handed to the step beside the record and are no
    // argument of the host's.
    return records([get, name, f](H& s, py::object rec) {
      return P::on_windows(name, get(s), rec, [&](args::Args& x, const W& w) { return (get(s).*f)(x, w); });
    });
  };
  // `as(ctx)`: the C++ form of the host's context object.
  auto on_ctx = [get]<class Param, class Ctx, class C>(Ctx (*as)(Param), const char* name, int64_t (LPCManage::*f)(C&)) {
    // The context is converted before on_args starts, so one that is refused ends the call before
    // the manager method runs. `auto&&` covers both kinds of `as`: a returned reference is bound
    // as it is, and a returned value is kept alive until the call ends. The manager method can
    // then write into it through C&.
    return records([get, as, name, f](H& s, py::object rec, Param ctx) {
      auto&& c = as(ctx);
      return P::on_args(name, get(s), rec, [&](args::Args&) { return (get(s).*f)(c); });
    });
  };
  // A read of the security fuses into the host's feedback object.
  auto sec = [on_ctx](const char* name, auto f) { return on_ctx(&P::sec, name, f); };
  // The GIL stays held throughout, which suits short state queries and spares them the release and
  // retake.
  auto with = [get](auto f) { return manager_op<false, H>(get, f); };
  // The GIL is let go while the manager method runs, so other host threads go on; a method bound
  // this way must not touch host objects unless it takes the GIL back.
  auto free = [get](auto f) { return manager_op<true, H>(get, f); };
  // The getter returns a copy, so the host never holds a reference into the manager.
  auto field = [get](auto p) { return manager_field<H>(get, p); };
  const auto a = py::arg("args");
  // These properties have no setter: an assignment from the host raises AttributeError. SyncStat
  // changes through SetSyncStat and ResetSyncStat instead.
  cls.def_property_readonly("ModName", field(&LPCManage::ModName))
      .def_property_readonly("SyncStat", field(&LPCManage::SyncStat))
      .def_property_readonly("max_preamble_cnt", field(&LPCManage::max_preamble_cnt))
      .def_property_readonly("LastBurnStatus", field(&LPCManage::LastBurnStatus))
      .def("GetSyncStat", with(&LPCManage::GetSyncStat))
      .def("SetSyncStat", with(&LPCManage::SetSyncStat), py::arg("SyncStat"))
      .def("ResetSyncStat", with(&LPCManage::ResetSyncStat))
      .def("GetDetectMode", with(&LPCManage::GetDetectMode))
      .def("ChkBl1SecDldCfgSup", with(&LPCManage::ChkBl1SecDldCfgSup))
      .def("ChkBl1SecDldLastNegoSuc", with(&LPCManage::ChkBl1SecDldLastNegoSuc))
      .def("ChkBl1LastNegoRspSecMd", with(&LPCManage::ChkBl1LastNegoRspSecMd))
      .def("GetBl1SecCIDV", with(&LPCManage::GetBl1SecCIDV))
      .def("GetBl1SecNCIDV", with(&LPCManage::GetBl1SecNCIDV))
      .def("MsgProcess", records(free(&LPCManage::MsgProcess)), py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
      .def("LPCSyncProcessHandler", records(free(&LPCManage::LPCSyncProcessHandler)), py::arg("ser"))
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
      .def("LPBl1CSecDldCtxNegoCall", on_ctx(&P::nego, "LPBl1CSecDldCtxNegoCall", &LPCManage::LPBl1CSecDldCtxNegoCall), a,
           py::arg("tFlashBl1SecDldCtx"))
      .def("LPCCatchChipInfo", on_ctx(&P::chip, "LPCCatchChipInfo", &LPCManage::LPCCatchChipInfo), a, py::arg("tCatchedChipInfo"))
      .def("LPCBurnOneTrig", op("LPCBurnOneTrig", &LPCManage::LPCBurnOneTrig), a)
      .def("LPCBurnOneExtTrig",
           records([get](H& s, py::object rec, py::object opt) {
             // Any object: its StorageId counts when it has one.
             LPCOptPara para;
             // None, for one, has no StorageId, so the manager gets a null pointer rather than a
             // default LPCOptPara.
             const bool has = py::hasattr(opt, "StorageId");
             // A StorageId of 2 reaches the manager as para.StorageId == 2. One that is no
             // integer, such as a text, raises here, before the owner is called.
             if (has) para.StorageId = py::cast<int64_t>(opt.attr("StorageId"));
             // `para` lives on this call's stack, so its address is good only until the call
             // returns.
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
