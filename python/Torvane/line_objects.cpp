// Torvane share: the rest of the line objects' operations and fields, the
// line's protocol managers and its three chip contexts. A collaborator is
// handed out as a shared pointer that keeps its line alive.
#include <pybind11/stl.h>

#include "flash/lines/chip_ctx.h"
#include "flash/burn/flash_operation.h"
#include "flash/productline/line_one.h"
#include "python/common/host_lists.h"
#include "python/common/parts.h"

namespace py = pybind11;
using namespace torvane;

namespace {

using R = py::call_guard<py::gil_scoped_release>;

// The pointer and length form of py::bytes copies exactly b.size() bytes, so zero bytes inside the
// data survive and an empty buffer gives an empty bytes object. It creates a Python object, so the
// caller must hold the GIL.
py::bytes to_py(const Bytes& b) { return py::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

// Copies a Python bytes object into the C++ buffer type. The binding accepts bytes itself, so a
// str or a list from a script fails argument conversion with a TypeError before this runs.
Bytes from_py(const py::bytes& b) {
  // The conversion to std::string takes the stored length rather than stopping at a terminator:
  // b"\x01\x00\x02" gives a string of three characters, and so three bytes in the result.
  std::string s = b;
  return Bytes(s.begin(), s.end());
}

// The member `m` of the line `op`, sharing the line's ownership.
template <class T, class C>
auto member_of(T C::*m) {
  // Uses the aliasing constructor of shared_ptr: the result points at the member but shares the
  // reference count of the line. Releasing it never deletes the member by itself, and the line is
  // destroyed only when the last such pointer and the last pointer to the line are gone. `m` is
  // captured by value because the getter lives on in the Python class after member_of has
  // returned.
  return [m](const std::shared_ptr<FlashOperation>& op) { return std::shared_ptr<T>(op, &((*op).*m)); };
}

// Neither manager class gets a constructor here, so a script obtains its manager from a line,
// through the tDLDMgr and tLPCMgr properties that bind_flash_operation_ops adds.
void bind_managers(py::module_& m) {
  using D = download::DLDManage;
  // The holder must be std::shared_ptr, since member_of returns that type and pybind11 has to
  // adopt the pointer as it is. overload_cast picks the SetDLDPara that takes const
  // quillet::Args&, as a bare member pointer could not choose between overloads. DLDStatReset is
  // the one call in this chain that releases the GIL; the others run with it held.
  py::class_<D, std::shared_ptr<D>>(m, "LineDLDManage")
      .def_readonly("ModName", &D::ModName)
      .def("GetLastError", &D::GetLastError)
      .def("SetLastError", &D::SetLastError, py::arg("err"))
      .def("GetDLDRemapStat", &D::GetDLDRemapStat)
      .def("GetBootVagEstPara", &D::GetBootVagEstPara)
      .def("GetStep0BrPreamGlbRstBrk", &D::GetStep0BrPreamGlbRstBrk)
      .def("GetStep0FdBackRomVerInt", &D::GetStep0FdBackRomVerInt)
      .def("GetDLDProcSize", &D::GetDLDProcSize)
      .def("SetDLDPara", py::overload_cast<const quillet::Args&>(&D::SetDLDPara), py::arg("args"))
      .def("SetStep0BrPreamGlbRstBrk", &D::SetStep0BrPreamGlbRstBrk)
      .def("ClrStep0BrPreamGlbRstBrk", &D::ClrStep0BrPreamGlbRstBrk)
      .def("ClrStep0FdBackRomVerInt", &D::ClrStep0FdBackRomVerInt)
      .def("DLDStatReset", &D::DLDStatReset, R());
  using L = osmund::LPCManage;
  // R() on a method drops the GIL after the arguments are converted and takes it back before the
  // result is converted, so other Python threads can run during the C++ call. Code reached from
  // such a method must not touch Python objects unless it takes the GIL again. SetLPCPara and the
  // sync state accessors have no guard and run with the GIL held.
  py::class_<L, std::shared_ptr<L>>(m, "LineLPCManage")
      .def_readonly("ModName", &L::ModName)
      .def_readonly("SyncStat", &L::SyncStat)
      .def_readonly("max_preamble_cnt", &L::max_preamble_cnt)
      .def("GetSyncStat", &L::GetSyncStat)
      .def("SetSyncStat", &L::SetSyncStat, py::arg("stat"))
      .def("ResetSyncStat", &L::ResetSyncStat)
      .def("GetDetectMode", &L::GetDetectMode)
      .def("ChkBl1SecDldCfgSup", &L::ChkBl1SecDldCfgSup)
      .def("SetLPCPara", &L::SetLPCPara, py::arg("args"))
      .def("LPCSyncProcess", &L::LPCSyncProcess, py::arg("args"), R())
      .def("LPCFlashErase", &L::LPCFlashErase, py::arg("args"), R())
      .def("LPCMemWr", &L::LPCMemWr, py::arg("args"), R())
      .def("LPCMemRd", &L::LPCMemRd, py::arg("args"), R())
      .def("LPCReadUUID", &L::LPCReadUUID, py::arg("args"), R())
      .def("LPCExtStorRead", &L::LPCExtStorRead, py::arg("args"), R())
      .def("LPCSysReset", &L::LPCSysReset, py::arg("args"), R())
      .def("LPCETCSetTermMd", &L::LPCETCSetTermMd, py::arg("args"), R())
      .def("LPCETCEraseEFStor", &L::LPCETCEraseEFStor, py::arg("args"), R())
      .def("LPCTurnBl1SecDld", &L::LPCTurnBl1SecDld, py::arg("args"), R())
      .def("LPCEFuseRead", &L::LPCEFuseRead, py::arg("args"), R())
      .def("LPCEFuseBurn", &L::LPCEFuseBurn, py::arg("args"), R())
      .def("LPCEFuseDumpFile", &L::LPCEFuseDumpFile, py::arg("args"), R())
      .def("LPCEFuseRawBitsRead", &L::LPCEFuseRawBitsRead, py::arg("args"), R())
      .def("LPCEFuseRawBitsBurn", &L::LPCEFuseRawBitsBurn, py::arg("args"), R())
      .def("LPBl1CSecDldCtxNegoCall",
           [](L& l, const quillet::Args& a, FlashBl1SecDldCtx& ctx) {
             // The release sits inside the lambda, where both arguments are already converted. The
             // context comes in as a non-const reference, so whatever the call writes shows up in
             // the script's own object, and None is refused during conversion. FlashBl1SecDldCtx
             // is registered later, by bind_bl1_ctx; that order works because pybind11 looks the
             // type up when the call is made.
             py::gil_scoped_release nogil;
             // The result is computed while the GIL is released, then nogil is destroyed at the
             // end of the scope and takes the GIL back. Only after that does pybind11 turn the
             // result into a Python object.
             return l.LPBl1CSecDldCtxNegoCall(a, ctx);
           },
           py::arg("args"), py::arg("tFlashBl1SecDldCtx"))
      .def("LPCCatchChipInfo",
           [](L& l, const quillet::Args& a, CatchedChipInfo& info) {
             // As with the negotiation call above, info is the caller's own object and not a copy,
             // so a script passes in a CatchedChipInfo and reads it again afterwards. No other
             // Python thread should change that object during the call, because the GIL does not
             // protect it here.
             py::gil_scoped_release nogil;
             return l.LPCCatchChipInfo(a, info);
           },
           py::arg("args"), py::arg("tCatchedChipInfo"))
      .def("LPCEFuseGeneralSecRead",
           [](L& l, const quillet::Args& a, FlashSecCtlCtx& ctx) {
             // ctx is shared with the script in the same way. Keep the release after argument
             // conversion: converting needs the GIL, while the call on the next line does not use
             // Python arguments any more.
             py::gil_scoped_release nogil;
             return l.LPCEFuseGeneralSecRead(a, ctx);
           },
           py::arg("args"), py::arg("tSecCtlCtx"));
}

// Registers the context both for scripts that build their own from a line and for the one a line
// hands out through tBl1SecDldCtx.
void bind_bl1_ctx(py::module_& m) {
  using C = FlashBl1SecDldCtx;
  // The constructor takes the line by reference, which gives the context no ownership of it.
  // keep_alive<1, 2> therefore ties argument 2, the line, to object 1, the new context, so that
  // the line's Python object lives at least as long. A context reached through tBl1SecDldCtx needs
  // no such tie, as its pointer already shares the line's count. AgImgEcdsaSignBytes is converted
  // on both sides, so a read gives a separate bytes object and a change needs a whole new value
  // assigned.
  py::class_<C, std::shared_ptr<C>>(m, "FlashBl1SecDldCtx")
      .def(py::init<const FlashOperation&>(), py::arg("tLineParent"), py::keep_alive<1, 2>())
      .def_readonly("ModName", &C::ModName)
      .def_readwrite("SecDldCfgSupport", &C::SecDldCfgSupport)
      .def_readwrite("SecNegoForceCreatTest", &C::SecNegoForceCreatTest)
      .def_readwrite("SecDldCtxNegoPend", &C::SecDldCtxNegoPend)
      .def_readwrite("SecDldCtxLastNegoSuc", &C::SecDldCtxLastNegoSuc)
      .def_readwrite("SDCLastNegoRspSecMd", &C::SDCLastNegoRspSecMd)
      .def_property(
          "AgImgEcdsaSignBytes", [](const C& c) { return to_py(c.AgImgEcdsaSignBytes); },
          [](C& c, const py::bytes& b) { c.AgImgEcdsaSignBytes = from_py(b); })
      .def_readwrite("SecDldLpcCIDWord16", &C::SecDldLpcCIDWord16)
      .def_readwrite("LPCSecCIDV", &C::LPCSecCIDV)
      .def_readwrite("LPCSecNCIDV", &C::LPCSecNCIDV)
      .def_readwrite("ConnPeerInstType", &C::ConnPeerInstType)
      .def_readwrite("BLImgDevelopUpgEn", &C::BLImgDevelopUpgEn)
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
      .def("GetSignBytes", [](const C& c) { return to_py(c.GetSignBytes()); })
      .def("GetMapBl1SecLpcCId", &C::GetMapBl1SecLpcCId)
      .def("MapBl1SecLpcCIdAlgo", [](C& c, const py::bytes& b) { c.MapBl1SecLpcCIdAlgo(from_py(b)); },
           py::arg("src_bytes"))
      .def("LoadImgAgData", &C::LoadImgAgData, py::arg("args"), R())
      .def("LoadBl1SecDldCfg", &C::LoadBl1SecDldCfg, py::arg("args"), R());
}

// Key material crosses the boundary as bytes through to_py and from_py, so a script holds copies
// and later changes in the context do not alter bytes it has already read.
void bind_sec_ctl_ctx(py::module_& m) {
  using C = FlashSecCtlCtx;
  // The two key fields are read-only properties, and a script passes new values through
  // SetFeedBackPubK and SetFdBackComprssPubK instead. pre_sec_verify_en and chip_feedback_sec_en
  // can be assigned directly. GetCatchedChipInSecCtlList is static: it is called on the class and
  // works from the CatchedChipInfo it is given, with no context object. LoadSecCtlCfg alone
  // releases the GIL.
  py::class_<C, std::shared_ptr<C>>(m, "FlashSecCtlCtx")
      .def(py::init<const FlashOperation&>(), py::arg("tLineParent"), py::keep_alive<1, 2>())
      .def_readonly("ModName", &C::ModName)
      .def_readwrite("pre_sec_verify_en", &C::pre_sec_verify_en)
      .def_readwrite("chip_feedback_sec_en", &C::chip_feedback_sec_en)
      .def_property_readonly("chip_feedback_pubkey", [](const C& c) { return to_py(c.chip_feedback_pubkey); })
      .def_property_readonly("chip_feedback_comprss_pubk",
                             [](const C& c) { return to_py(c.chip_feedback_comprss_pubk); })
      .def("reset", &C::reset)
      .def("LoadSecCtlCfg", &C::LoadSecCtlCfg, py::arg("args"), R())
      .def("GetPreSecVerifyEn", &C::GetPreSecVerifyEn)
      .def("GetFeedBackPubK", [](const C& c) { return to_py(c.GetFeedBackPubK()); })
      .def("GetFdBackComprssPubK", [](const C& c) { return to_py(c.GetFdBackComprssPubK()); })
      .def_static("GetCatchedChipInSecCtlList", &C::GetCatchedChipInSecCtlList, py::arg("tCatchedChipInfo"))
      .def("SetFeedBackSecEn", &C::SetFeedBackSecEn, py::arg("sec_en"))
      .def("GetFeedBackSecEn", &C::GetFeedBackSecEn)
      .def("SetFeedBackPubK", [](C& c, const py::bytes& b) { c.SetFeedBackPubK(from_py(b)); }, py::arg("pubkey"))
      .def("SetFdBackComprssPubK", [](C& c, const py::bytes& b) { c.SetFdBackComprssPubK(from_py(b)); },
           py::arg("pubkey"));
}

// Binds the chip record that LPCCatchChipInfo takes as its second argument. The same type is the
// argument of GetCatchedChipInSecCtlList and the type behind the line's tCatchedChipInfo property.
void bind_chip_info(py::module_& m) {
  using C = CatchedChipInfo;
  // rom_version_int_append_list goes through member_get and member_set rather than def_readwrite.
  // With stl.h included, def_readwrite on a standard container hands out a converted list, and an
  // append to that list never reaches the C++ member. The two static checks need no line or
  // instance. The two calls that take args release the GIL, while the match and availability
  // getters keep it.
  py::class_<C, std::shared_ptr<C>>(m, "CatchedChipInfo")
      .def(py::init<const FlashOperation&>(), py::arg("tLineParent"), py::keep_alive<1, 2>())
      .def_readonly("ModName", &C::ModName)
      .def_readwrite("rom_version_int", &C::rom_version_int)
      .def_property("rom_version_int_append_list", flashpy::member_get(&C::rom_version_int_append_list),
                    flashpy::member_set(&C::rom_version_int_append_list))
      .def_readwrite("romver_parainfo_exist", &C::romver_parainfo_exist)
      .def_readwrite("tCachedChipIdEnumVal", &C::tCachedChipIdEnumVal)
      .def_readwrite("tCachedChipIdStrVal", &C::tCachedChipIdStrVal)
      .def_readwrite("tCachedChipSec224", &C::tCachedChipSec224)
      .def("reset", &C::reset)
      .def("LoadRomVParaInfo", &C::LoadRomVParaInfo, py::arg("args"), R())
      .def("UpdRomVerInfoByCfgPara", &C::UpdRomVerInfoByCfgPara, py::arg("args"), R())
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
      .def("UpdCatchedInfoByFdBkData", [](C& c, const py::bytes& b) { c.UpdCatchedInfoByFdBkData(from_py(b)); },
           py::arg("feed_back_bytes"))
      .def("GetCatchedChipIdStr", &C::GetCatchedChipIdStr)
      .def("GetChipSec224", &C::GetChipSec224);
}

// Adds methods to a class that another part has already bound, so the class must be in the module
// before this runs.
void bind_line_control_ops(py::module_& m) {
  using C = LineControl;
  // Building a new py::class_ here would throw, because pybind11 refuses to register a type twice.
  // The existing class object is fetched and wrapped instead. reinterpret_borrow takes a new
  // reference but does no type check, so the template arguments have to match those of the first
  // binding. If the attribute is missing, the lookup raises and the module import fails.
  py::class_<C> cls = py::reinterpret_borrow<py::class_<C>>(m.attr("LineControl"));
  // Each method in this chain releases the GIL, so time spent on the port does not stop other
  // Python threads. A name that already exists on the class is not replaced by def: the new
  // function is chained as an overload and the older one is tried first.
  cls.def("DtrConditionAssign", &C::DtrConditionAssign, py::arg("args"), py::arg("ser"), py::arg("val"), R())
      .def("RtsConditionAssign", &C::RtsConditionAssign, py::arg("args"), py::arg("ser"), py::arg("val"), R())
      .def("SetDTRSignal", &C::SetDTRSignal, py::arg("args"), py::arg("ser"), py::arg("val"), R())
      .def("SetRTSSignal", &C::SetRTSSignal, py::arg("args"), py::arg("ser"), py::arg("val"), R())
      .def("SetRstPinLow", &C::SetRstPinLow, py::arg("args"), py::arg("ser"), R())
      .def("SetRstPinHigh", &C::SetRstPinHigh, py::arg("args"), py::arg("ser"), R())
      .def("SetBootPinLow", &C::SetBootPinLow, py::arg("args"), py::arg("ser"), R())
      .def("SetBootPinHigh", &C::SetBootPinHigh, py::arg("args"), py::arg("ser"), R())
      .def("ResetBoardForce", &C::ResetBoardForce, py::arg("args"), py::arg("ser"), R())
      .def("ResetBoardExcuteNormalMod", &C::ResetBoardExcuteNormalMod, py::arg("args"), py::arg("ser"), R())
      .def("ResetBoardExcuteDetectMod", &C::ResetBoardExcuteDetectMod, py::arg("args"), py::arg("ser"), R())
      .def("ResetBoardExtern", &C::ResetBoardExtern, py::arg("args"), py::arg("ser"), py::arg("way"), R())
      .def("LogSerOpen", &C::LogSerOpen, py::arg("args"), py::arg("msgstr"), R())
      .def("LogSerClose", &C::LogSerClose, py::arg("args"), py::arg("msgstr"), R());
}

// Methods added here also reach FlashLineOne objects, because Python looks them up through the
// base class.
void bind_flash_operation_ops(py::module_& m) {
  using F = FlashOperation;
  // The shared_ptr holder is required as well as the class type: the getters made by member_of
  // take the line as a std::shared_ptr, and pybind11 can supply that only for a class bound with
  // this holder.
  py::class_<F, std::shared_ptr<F>> cls = py::reinterpret_borrow<py::class_<F, std::shared_ptr<F>>>(
      m.attr("FlashOperation"));
  // While a script still holds the wrapper from one of the collaborator properties, reading the
  // property again gives the same Python object, since pybind11 finds it by address and type.
  // ImageLock runs without the GIL for a reason: if it waits while holding the GIL, a Python
  // thread that should call ImageUnLock could not run, and both would hang. Apply R() to any new
  // method that may block; the legality checks and plain state accessors go without it.
  cls.def_readonly("CurAgNewDldAndSuc", &F::CurAgNewDldAndSuc)
      .def_readonly("AgNewDldSucFdBkRomVerInt", &F::AgNewDldSucFdBkRomVerInt)
      .def_property_readonly("tDLDMgr", member_of(&F::tDLDMgr))
      .def_property_readonly("tLPCMgr", member_of(&F::tLPCMgr))
      .def_property_readonly("tBl1SecDldCtx", member_of(&F::tBl1SecDldCtx))
      .def_property_readonly("tSecCtlCtx", member_of(&F::tSecCtlCtx))
      .def_property_readonly("tCatchedChipInfo", member_of(&F::tCatchedChipInfo))
      .def("ImageLock", &F::ImageLock, R())
      .def("ImageUnLock", &F::ImageUnLock, R())
      .def("GetDetectPara", &F::GetDetectPara)
      .def("ChkBl1SecDldCfgSup", &F::ChkBl1SecDldCfgSup)
      .def("ChkBl1SecDldLastNegoSuc", &F::ChkBl1SecDldLastNegoSuc)
      .def("ChkBl1LastNegoRspSecMd", &F::ChkBl1LastNegoRspSecMd)
      .def("GeBl1tLPCSecCIDV", &F::GeBl1tLPCSecCIDV)
      .def("GetBl1LPCSecNCIDV", &F::GetBl1LPCSecNCIDV)
      .def("GetBl1LPCNonNegoCIDV", &F::GetBl1LPCNonNegoCIDV)
      .def("GetBl1LPCNonNegoNCIDV", &F::GetBl1LPCNonNegoNCIDV)
      .def("SetBl1ConnPeerInstType", &F::SetBl1ConnPeerInstType, py::arg("ConnPeerInstTp"))
      .def("LogSerOpen", &F::LogSerOpen, py::arg("args"), py::arg("msgstr"), R())
      .def("LogSerClose", &F::LogSerClose, py::arg("args"), py::arg("msgstr"), R())
      .def("UpdateRomVComFlag", &F::UpdateRomVComFlag, py::arg("args"), py::arg("ser"), R())
      .def("CallChildImageLock", &F::CallChildImageLock, R())
      .def("CallChildImageUnLock", &F::CallChildImageUnLock, R())
      .def("ClrCurAgNewDldSucAndRV", &F::ClrCurAgNewDldSucAndRV)
      .def("SetCurAgNewDldSucAndRV", &F::SetCurAgNewDldSucAndRV, py::arg("cur_ag_new_dld_and_suc"),
           py::arg("ag_new_dld_suc_fdbk_rom_ver_int"))
      .def("UpdateStatAfterReset", &F::UpdateStatAfterReset)
      .def_static("GetCliFlag", &F::GetCliFlag, py::arg("args"))
      .def_static("GetCliSkipConnect", &F::GetCliSkipConnect, py::arg("args"))
      .def("BootATResetCfgBaudOpen", &F::BootATResetCfgBaudOpen, py::arg("args"), R())
      .def("BootATResetResponseCheck", &F::BootATResetResponseCheck, py::arg("args"), R())
      .def("BootATResetCfgBaudClose", &F::BootATResetCfgBaudClose, py::arg("args"), R())
      .def("BootAssSndPortCfgOpen", &F::BootAssSndPortCfgOpen, py::arg("args"), R())
      .def("BootAssSndPortCmdRspCheck", &F::BootAssSndPortCmdRspCheck, py::arg("args"), R())
      .def("BootSyncDetLoop", &F::BootSyncDetLoop, py::arg("args"), py::arg("LoopCnt"), R())
      .def("MulDlDUpdBurnAgRslt", &F::MulDlDUpdBurnAgRslt, py::arg("args"), R())
      .def("Burn", &F::Burn, py::arg("args"), R())
      .def("BurnOne", &F::BurnOne, py::arg("args"), R())
      .def("DownloadBurn", &F::DownloadBurn, py::arg("args"), R())
      .def("DownloadBurnOne", &F::DownloadBurnOne, py::arg("args"), R())
      .def("GetDldMgrLastErr", &F::GetDldMgrLastErr, R())
      .def("IsLegalCPImage", &F::IsLegalCPImage, py::arg("args"))
      .def("IsLegalAPImage", &F::IsLegalAPImage, py::arg("args"))
      .def("EfuseRead", &F::EfuseRead, py::arg("args"), R())
      .def("EfuseBurn", &F::EfuseBurn, py::arg("args"), R())
      .def("EfuseDump", &F::EfuseDump, py::arg("args"), R())
      .def("MemRead", &F::MemRead, py::arg("args"), R())
      .def("MemWrite", &F::MemWrite, py::arg("args"), R())
      .def("ExtStorRead", &F::ExtStorRead, py::arg("args"), R())
      .def("ExtFlhErase", &F::ExtFlhErase, py::arg("args"), R())
      .def("FlashErase", &F::FlashErase, py::arg("args"), R())
      .def("TurnBl1SecDld", &F::TurnBl1SecDld, py::arg("args"), R())
      .def("SysReset", &F::SysReset, py::arg("args"), R())
      .def("SetTermMode", &F::SetTermMode, py::arg("args"), R())
      .def("ExecRunTmCfg", &F::ExecRunTmCfg, py::arg("args"), R())
      .def("FlashUUIDRd", &F::FlashUUIDRd, py::arg("args"), R())
      .def("FetchChipID", &F::FetchChipID, py::arg("args"), R())
      .def("FetchFbDevVer", &F::FetchFbDevVer, py::arg("args"), R())
      .def("BurnAg", &F::BurnAg, py::arg("args"), R())
      .def("IdleSyncDetect", &F::IdleSyncDetect, py::arg("args"), R())
      .def("DoRst2DldBootProc", &F::DoRst2DldBootProc, py::arg("args"), R())
      .def("ResetCliSecCtlStat", &F::ResetCliSecCtlStat)
      .def("SetCliSecCtlLoadStat", &F::SetCliSecCtlLoadStat)
      .def("GetCliSecCtlLoadStat", &F::GetCliSecCtlLoadStat)
      .def("SetCliSecCtlProcStat", &F::SetCliSecCtlProcStat)
      .def("PreErsBurnSecCtl", &F::PreErsBurnSecCtl, py::arg("args"), R())
      .def("WrapCallDiverseProcMgr", &F::WrapCallDiverseProcMgr, py::arg("args"), R());
}

// Adds just the two status calls, as the other line operations are inherited from FlashOperation.
void bind_line_one_ops(py::module_& m) {
  using L = FlashLineOne;
  // The base class and the holder are repeated in the type because they belong to the first
  // binding. A method pointer from FlashLineOne needs this class, not the FlashOperation one
  // reopened above.
  py::class_<L, FlashOperation, std::shared_ptr<L>> cls =
      py::reinterpret_borrow<py::class_<L, FlashOperation, std::shared_ptr<L>>>(m.attr("FlashLineOne"));
  // Both calls are bound without a call guard, so they run with the GIL held.
  cls.def("SetStatStart", &L::SetStatStart).def("SetStatEnd", &L::SetStatEnd);
}

}  // namespace

// After the line classes (ranks 10 and 50) are bound.
FLASHPY_PART(Torvane, 55, line_objects) {
  // The first four steps register new types and the last three extend classes that already exist.
  // Registering first lets the signatures of the line's collaborator properties show Python class
  // names, since pybind11 writes a signature when a function is defined and falls back to the C++
  // name for an unknown type.
  bind_managers(m);
  bind_bl1_ctx(m);
  bind_sec_ctl_ctx(m);
  bind_chip_info(m);
  // From here on the classes are looked up by name in the module, which is why this part needs a
  // higher rank than the parts that create them.
  bind_line_control_ops(m);
  bind_flash_operation_ops(m);
  bind_line_one_ops(m);
}
