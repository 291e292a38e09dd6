// Torvane: the rest of the line objects, the line's protocol managers and
// chip contexts. A collaborator's shared pointer keeps its line alive.
#include <pybind11/stl.h>

#include "flash/lines/chip_ctx.h"
#include "product/asso_frames.h"
#include "flash/burn/flash_operation.h"
#include "python/common/bind_members.h"
#include "python/common/py_bytes.h"
#include "python/common/dld_manager_ops.h"
#include "python/common/lpc_manager_ops.h"
#include "python/common/parts.h"
#include "python/common/host_calls.h"
#include "python/common/host_gil.h"

namespace py = pybind11;
using namespace torvane;

namespace {

// The member `m` of the line `op`, sharing the line's ownership.
template <class T, class C>
auto member_of(T C::*m) {
  // The returned pointer addresses the member but counts as an owner of the whole line, so a
  // script may drop the line and go on using the collaborator. The member is never freed
  // separately.
  return [m](const std::shared_ptr<FlashOperation>& op) { return std::shared_ptr<T>(op, &((*op).*m)); };
}

// The line's manager takes any host record as the line's other operations do,
// and the line's own chip contexts.
struct LineOwner {
  // Takes the argument as an unconverted Python handle and leaves reading the record to
  // on_host_record, which then runs f.
  template <class F>
  static auto on_args(const char* name, const osmund::LPCManage& m, py::handle a, F f) {
    // The call arrives on the manager and not on the line, so the line side has to be found from
    // the manager with OwnerOf. The empty braces keep the default call options.
    return flashpy::on_host_record(name, {}, a, f, LineSession::OwnerOf(m));
  }
  // The flash windows of the set taken at the call.
  template <class F>
  static auto on_windows(const char* name, const osmund::LPCManage& m, py::handle a, F f) {
    // Asks for the record as a line set, so the callback receives a CommandSet too, and passes on
    // only its windows to f. The lambda captures f by reference, and f is a parameter of this
    // function, so the lambda must not be stored or run after on_windows returns.
    return flashpy::on_host_record(
        name, {.record = flashpy::HostCall::kLineSet}, a,
        [&](args::Args& x, const CommandSet& set) { return f(x, set.windows); }, LineSession::OwnerOf(m));
  }
  // The line's contexts already have the type that the shared manager bindings work on, so these
  // hooks return their argument unchanged. Keep the reference in the return type: a copy would
  // lose whatever the manager writes into the context.
  static FlashSecCtlCtx& sec(FlashSecCtlCtx& c) { return c; }
  static FlashBl1SecDldCtx& nego(FlashBl1SecDldCtx& c) { return c; }
  static CatchedChipInfo& chip(CatchedChipInfo& c) { return c; }
};

// Both managers are bound without a constructor here; a script gets them from the line's tDLDMgr
// and tLPCMgr.
void bind_managers(flashpy::module_& m) {
  using D = download::DLDManage;
  // std::shared_ptr as the holder matches what member_of returns, which lets Python share the
  // line's ownership directly.
  flashpy::class_<D, std::shared_ptr<D>> dld(m, "LineDLDManage");
  // The BREQI switch is read from the record's frame, as Download's manager reads it.
  flashpy::def_host_call(
      dld, "SetDLDPara", {}, [](D& self, args::Args& x) { self.SetDLDPara(halvery::WithFrameValues(x)); },
      py::arg("args"));
  // The explicit D& return type matters. A lambda without it would deduce D by value, and the
  // shared operations would then act on a temporary copy instead of the line's manager.
  flashpy::bind_dld_manager_ops(dld, [](D& d) -> D& { return d; });
  using L = osmund::LPCManage;
  flashpy::class_<L, std::shared_ptr<L>> lpc(m, "LineLPCManage");
  // LineOwner is the policy for these shared operations: it supplies the record handling and the
  // context hooks for a manager that belongs to a line. The accessor returns L& for the same
  // reason as above.
  flashpy::bind_lpc_manager_ops<LineOwner>(lpc, [](L& l) -> L& { return l; });
}

// The load calls go through host_call with their Python name and default options, while the state
// accessors are bound directly and run with the GIL held.
void bind_bl1_ctx(flashpy::module_& m) {
  using C = FlashBl1SecDldCtx;
  // keep_alive<1, 2> makes the new context hold on to the line it was built from, because the
  // constructor's const reference owns nothing. Signature bytes are copied in each direction, so a
  // script never sees the context's own buffer.
  flashpy::def_members(flashpy::class_<C, std::shared_ptr<C>>(m, "FlashBl1SecDldCtx"))
      .def(py::init<const FlashOperation&>(), py::arg("tLineParent"), py::keep_alive<1, 2>())
      .def("ChkBl1SecDldCfgSup", &C::ChkBl1SecDldCfgSup)
      .def("ChkSecNegoForceCrTest", &C::ChkSecNegoForceCrTest)
      .def("ChkBl1SecDldLastNegoSuc", &C::ChkBl1SecDldLastNegoSuc)
      .def("ChkBl1LastNegoRspSecMd", &C::ChkBl1LastNegoRspSecMd)
      .def("GeBl1tLPCSecCIDV", &C::GeBl1tLPCSecCIDV)
      .def("GetBl1LPCSecNCIDV", &C::GetBl1LPCSecNCIDV)
      .def("GetBl1LPCNonNegoCIDV", &C::GetBl1LPCNonNegoCIDV)
      .def("GetBl1LPCNonNegoNCIDV", &C::GetBl1LPCNonNegoNCIDV)
      .def("ResetBl1ConnPeerInstType", &C::ResetBl1ConnPeerInstType)
      .def("SetBl1ConnPeerInstType", &C::SetBl1ConnPeerInstType, py::arg("ConnPeerInstTp"))
      .def("GetBLImgDevelopUpgFlag", &C::GetBLImgDevelopUpgFlag)
      .def("SetBl1SecDldLastNegoSuc", &C::SetBl1SecDldLastNegoSuc)
      .def("SetBl1SecDldLastNegoFail", &C::SetBl1SecDldLastNegoFail)
      .def("SetBl1LastNegoRspSecMd", &C::SetBl1LastNegoRspSecMd, py::arg("NegoRspSecMd"))
      .def("ChkBl1DldCtxNegoPend", &C::ChkBl1DldCtxNegoPend)
      .def("SetBl1DldCtxNegoPend", &C::SetBl1DldCtxNegoPend)
      .def("ClrBl1DldCtxNegoPend", &C::ClrBl1DldCtxNegoPend)
      .def("GetSignBytes", [](const C& c) { return flashpy::to_pybytes(c.GetSignBytes()); })
      .def("GetMapBl1SecLpcCId", &C::GetMapBl1SecLpcCId)
      .def("MapBl1SecLpcCIdAlgo", [](C& c, const py::bytes& b) { c.MapBl1SecLpcCIdAlgo(flashpy::to_bytes(b)); },
           py::arg("src_bytes"))
      .def("LoadImgAgData", flashpy::host_call("LoadImgAgData", {}, &C::LoadImgAgData), py::arg("args"))
      .def("LoadBl1SecDldCfg", flashpy::host_call("LoadBl1SecDldCfg", {}, &C::LoadBl1SecDldCfg), py::arg("args"));
}

// Keys are passed as bytes copies, and an argument that is not a bytes object is rejected before
// the setter runs.
void bind_sec_ctl_ctx(flashpy::module_& m) {
  using C = FlashSecCtlCtx;
  // The keyword names are part of the Python interface and differ between the two key setters:
  // pubkey for SetFeedBackPubK, chip_feedback_comprss_pubk for SetFdBackComprssPubK. Renaming
  // either breaks scripts that pass it by keyword.
  flashpy::def_members(flashpy::class_<C, std::shared_ptr<C>>(m, "FlashSecCtlCtx"))
      .def(py::init<const FlashOperation&>(), py::arg("tLineParent"), py::keep_alive<1, 2>())
      .def("reset", &C::reset)
      .def("LoadSecCtlCfg", flashpy::host_call("LoadSecCtlCfg", {}, &C::LoadSecCtlCfg), py::arg("args"))
      .def("GetPreSecVerifyEn", &C::GetPreSecVerifyEn)
      .def("GetFeedBackPubK", [](const C& c) { return flashpy::to_pybytes(c.GetFeedBackPubK()); })
      .def("GetFdBackComprssPubK", [](const C& c) { return flashpy::to_pybytes(c.GetFdBackComprssPubK()); })
      .def_static("GetCatchedChipInSecCtlList", &C::GetCatchedChipInSecCtlList, py::arg("tCatchedChipInfo"))
      .def("SetFeedBackSecEn", &C::SetFeedBackSecEn, py::arg("sec_en"))
      .def("GetFeedBackSecEn", &C::GetFeedBackSecEn)
      .def("SetFeedBackPubK", [](C& c, const py::bytes& b) { c.SetFeedBackPubK(flashpy::to_bytes(b)); }, py::arg("pubkey"))
      .def("SetFdBackComprssPubK", [](C& c, const py::bytes& b) { c.SetFdBackComprssPubK(flashpy::to_bytes(b)); },
           py::arg("chip_feedback_comprss_pubk"));
}

// The two static checks can be called on the class without a line, whereas an instance needs a
// FlashOperation and keeps it alive.
void bind_chip_info(flashpy::module_& m) {
  using C = CatchedChipInfo;
  // The feedback bytes are converted while the GIL is held and copied, so the C++ call does not
  // depend on the Python object's buffer.
  flashpy::def_members(flashpy::class_<C, std::shared_ptr<C>>(m, "CatchedChipInfo"))
      .def(py::init<const FlashOperation&>(), py::arg("tLineParent"), py::keep_alive<1, 2>())
      .def("reset", &C::reset)
      .def("LoadRomVParaInfo", flashpy::host_call("LoadRomVParaInfo", {}, &C::LoadRomVParaInfo), py::arg("args"))
      .def("UpdRomVerInfoByCfgPara", flashpy::host_call("UpdRomVerInfoByCfgPara", {}, &C::UpdRomVerInfoByCfgPara), py::arg("args"))
      .def("GetCatchedChipMatch305M2_V0", &C::GetCatchedChipMatch305M2_V0)
      .def("GetCatchedChipMatch305M2_V1", &C::GetCatchedChipMatch305M2_V1)
      .def("GetCatchedChipMatch305M2_V2", &C::GetCatchedChipMatch305M2_V2)
      .def("GetCatchedChipMatch305M2_X", &C::GetCatchedChipMatch305M2_X)
      .def("GetStrMatchRomVerInfoApi", &C::GetStrMatchRomVerInfoApi, py::arg("cur_rom_version_str"))
      .def("GetRomVerParaAvailFor305M2V0", &C::GetRomVerParaAvailFor305M2V0)
      .def("GetRomVerParaAvailFor305M2V1", &C::GetRomVerParaAvailFor305M2V1)
      .def("GetRomVerParaAvailFor305M2V2", &C::GetRomVerParaAvailFor305M2V2)
      .def("GetRomVParaInfoExist", &C::GetRomVParaInfoExist)
      .def("GetCatchedChipSupRomVer", &C::GetCatchedChipSupRomVer)
      .def_static("CompareRomVStrToRomVInt", &C::CompareRomVStrToRomVInt, py::arg("rom_version_str"),
                  py::arg("rom_version_int"))
      .def_static("ChkIntValInSecCtlListApi", &C::ChkIntValInSecCtlListApi, py::arg("Step0FdBkRomVerInt"))
      .def("UpdCatchedInfoByFdBkData", [](C& c, const py::bytes& b) { c.UpdCatchedInfoByFdBkData(flashpy::to_bytes(b)); },
           py::arg("feed_back_bytes"))
      .def("GetCatchedChipIdStr", &C::GetCatchedChipIdStr)
      .def("GetChipSec224", &C::GetChipSec224);
}

// Extends the class that an earlier part created instead of registering it again, which pybind11
// would refuse with an exception.
void bind_flash_operation_ops(flashpy::module_& m) {
  using F = FlashOperation;
  // The wrap is unchecked, so the class type and the shared_ptr holder must agree with the first
  // binding; the member_of getters rely on that holder to receive the line.
  flashpy::class_<F, std::shared_ptr<F>> cls = py::reinterpret_borrow<flashpy::class_<F, std::shared_ptr<F>>>(
      m.attr("FlashOperation"));
  // The lock calls are wrapped by released, as a lock wait that kept the GIL could block the very
  // thread that has to unlock. LogSerOpen, LogSerClose and UpdateRomVComFlag ask host_call for a
  // line set, while the two static flag readers use default options and take no line object.
  cls.def_readonly("CurAgNewDldAndSuc", &F::CurAgNewDldAndSuc)
      .def_readonly("AgNewDldSucFdBkRomVerInt", &F::AgNewDldSucFdBkRomVerInt)
      .def_property_readonly("tDLDMgr", member_of(&F::tDLDMgr))
      .def_property_readonly("tLPCMgr", member_of(&F::tLPCMgr))
      .def_property_readonly("tBl1SecDldCtx", member_of(&F::tBl1SecDldCtx))
      .def_property_readonly("tSecCtlCtx", member_of(&F::tSecCtlCtx))
      .def_property_readonly("tCatchedChipInfo", member_of(&F::tCatchedChipInfo))
      .def("ImageLock", flashpy::released<F>(&F::ImageLock))
      .def("ImageUnLock", flashpy::released<F>(&F::ImageUnLock))
      .def("GetDetectPara", &F::GetDetectPara)
      .def("ChkBl1SecDldCfgSup", &F::ChkBl1SecDldCfgSup)
      .def("ChkBl1SecDldLastNegoSuc", &F::ChkBl1SecDldLastNegoSuc)
      .def("ChkBl1LastNegoRspSecMd", &F::ChkBl1LastNegoRspSecMd)
      .def("GeBl1tLPCSecCIDV", &F::GeBl1tLPCSecCIDV)
      .def("GetBl1LPCSecNCIDV", &F::GetBl1LPCSecNCIDV)
      .def("GetBl1LPCNonNegoCIDV", &F::GetBl1LPCNonNegoCIDV)
      .def("GetBl1LPCNonNegoNCIDV", &F::GetBl1LPCNonNegoNCIDV)
      .def("SetBl1ConnPeerInstType", &F::SetBl1ConnPeerInstType, py::arg("ConnPeerInstTp"))
      .def("LogSerOpen", flashpy::host_call<F>("LogSerOpen", {.record = flashpy::HostCall::kLineSet}, &F::LogSerOpen), py::arg("args"), py::arg("msgstr"))
      .def("LogSerClose", flashpy::host_call<F>("LogSerClose", {.record = flashpy::HostCall::kLineSet}, &F::LogSerClose), py::arg("args"), py::arg("msgstr"))
      .def("UpdateRomVComFlag", flashpy::host_call<F>("UpdateRomVComFlag", {.record = flashpy::HostCall::kLineSet}, &F::UpdateRomVComFlag), py::arg("args"), py::arg("ser"))
      .def("CallChildImageLock", flashpy::released<F>(&F::CallChildImageLock))
      .def("CallChildImageUnLock", flashpy::released<F>(&F::CallChildImageUnLock))
      .def("ClrCurAgNewDldSucAndRV", &F::ClrCurAgNewDldSucAndRV)
      .def("SetCurAgNewDldSucAndRV", &F::SetCurAgNewDldSucAndRV, py::arg("CurAgNewDldAndSuc"),
           py::arg("AgNewDldSucFdBkRomVerInt"))
      .def("UpdateStatAfterReset", &F::UpdateStatAfterReset)
      .def_static("GetCliFlag", flashpy::host_call("GetCliFlag", {}, &F::GetCliFlag), py::arg("args"))
      .def_static("GetCliSkipConnect", flashpy::host_call("GetCliSkipConnect", {}, &F::GetCliSkipConnect), py::arg("args"));
}

}  // namespace

// After the line classes (ranks 10 and 50) are bound.
FLASHPY_PART(Torvane, 55, line_objects) {
  // These four steps register the collaborator types. Running them before the line's properties
  // are defined lets the property signatures name the Python classes.
  bind_managers(m);
  bind_bl1_ctx(m);
  bind_sec_ctl_ctx(m);
  bind_chip_info(m);
  // Runs last and needs FlashOperation to be in the module already; otherwise the attribute lookup
  // raises and the import stops.
  bind_flash_operation_ops(m);
}
