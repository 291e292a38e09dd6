#pragma once
// The line's operations the host calls by name: each names a member of the
// connector, the secure gate, the agent commands or the burner, which runs
// on a part built for the call (FlashOperation::Run). The one list the
// line's bindings read; only operations whose host types differ (bytes
// keys, tuples, the query record) are bound apart.
#include <tuple>

#include "flash/burn/flash_operation.h"

namespace torvane {

template <class Op>
struct LineEntry {
  const char* name;
  Op op;
  // The host's name of the parameter after the record, if there is one.
  const char* param = nullptr;
  // Refused before it runs when the record has no port (args.ser).
  bool port = false;
};

namespace line_entries {

template <class Op>
constexpr LineEntry<Op> Entry(const char* name, Op op, const char* param = nullptr) {
  return {name, op, param, false};
}
template <class Op>
constexpr LineEntry<Op> PortEntry(const char* name, Op op, const char* param = nullptr) {
  return {name, op, param, true};
}

using C = LineConnector;
using G = SecureGate;
using A = AgentCommands;
using B = Burner;

inline constexpr std::tuple kLineEntries{
    // ---- connection
    PortEntry("DownloadAgent", &C::DownloadAgent),
    PortEntry("DetectTrySync", &C::DetectTrySync),
    Entry("BootDetATResetSel", &C::BootDetATResetSel),
    Entry("BootATResetCfgBaudOpen", &C::BootATResetCfgBaudOpen),
    Entry("BootATResetResponseCheck", &C::BootATResetResponseCheck),
    Entry("BootATResetCfgBaudClose", &C::BootATResetCfgBaudClose),
    Entry("BootAssSndPortProc", &C::BootAssSndPortProc),
    Entry("BootAssSndPortCfgOpen", &C::BootAssSndPortCfgOpen),
    Entry("BootAssSndPortCmdRspCheck", &C::BootAssSndPortCmdRspCheck),
    Entry("BootSyncDetSelProc", &C::BootSyncDetSelProc),
    Entry("BootSyncDetLoop", &C::BootSyncDetLoop, "LoopCnt"),
    PortEntry("LPCSyncDetect", &C::LPCSyncDetect),
    Entry("Rst2DldBootSelProc", &C::Rst2DldBootSelProc),
    Entry("TryConnect", &C::TryConnect),
    PortEntry("TryAgDldOrSync", &C::TryAgDldOrSync, "dld_sync_mux_sel"),
    Entry("MulDlDUpdBurnAgRslt", &C::MulDlDUpdBurnAgRslt),
    Entry("IdleSyncDetect", &C::IdleSyncDetect),
    Entry("DoRst2DldBootProc", &C::DoRst2DldBootProc),
    // ---- secure gate
    Entry("BurnAg", &G::BurnAg),
    Entry("ResetCliSecCtlStat", &G::ResetCliSecCtlStat),
    Entry("SetCliSecCtlLoadStat", &G::SetCliSecCtlLoadStat),
    Entry("GetCliSecCtlLoadStat", &G::GetCliSecCtlLoadStat),
    Entry("SetCliSecCtlProcStat", &G::SetCliSecCtlProcStat),
    Entry("LoadGetCliSecCtlNeed", &G::LoadGetCliSecCtlNeed),
    Entry("TryCliAgNewDldSecCtl", &G::TryCliAgNewDldSecCtl),
    Entry("PreErsBurnSecCtl", &G::PreErsBurnSecCtl),
    Entry("SecCtlVerifyAgImgHash", &G::SecCtlVerifyAgImgHash, "is224"),
    Entry("SecCtlVerifyBLImgHash", &G::SecCtlVerifyBLImgHash, "is224"),
    Entry("SecCtlVerifyAPCPImgHash", &G::SecCtlVerifyAPCPImgHash, "is224"),
    Entry("WrapCallDiverseProcMgr", &G::WrapCallDiverseProcMgr),
    Entry("WCDvsChipInfoProc", &G::WCDvsChipInfoProc, "tWCDvsChipInfoCtx"),
    Entry("WCDvsPreSecDldEnVerifyProc", &G::WCDvsPreSecDldEnVerifyProc, "tWCDvsSecAgVerifyCtx"),
    // ---- agent commands
    Entry("EfuseRead", &A::EfuseRead),
    Entry("EfuseBurn", &A::EfuseBurn),
    Entry("EfuseDump", &A::EfuseDump),
    Entry("MemRead", &A::MemRead),
    Entry("MemWrite", &A::MemWrite),
    Entry("ExtStorRead", &A::ExtStorRead),
    Entry("ExtFlhErase", &A::ExtFlhErase),
    Entry("FlashErase", &A::FlashErase),
    Entry("TurnBl1SecDld", &A::TurnBl1SecDld),
    Entry("SysReset", &A::SysReset),
    Entry("SetTermMode", &A::SetTermMode),
    Entry("ExecRunTmCfg", &A::ExecRunTmCfg),
    Entry("FlashUUIDRd", &A::FlashUUIDRd),
    Entry("FetchChipID", &A::FetchChipID),
    Entry("FetchFbDevVer", &A::FetchFbDevVer),
    Entry("EFuseRawBitsRead", &A::EFuseRawBitsRead),
    Entry("EFuseRawBitsBurn", &A::EFuseRawBitsBurn),
    Entry("WCLFuseRawBitsRead", &A::WCLFuseRawBitsRead),
    Entry("WCLFuseRawBitsBurn", &A::WCLFuseRawBitsBurn),
    Entry("FetchCIdLpcCall", &A::FetchCIdLpcCall, "tLPCMiscFetchCtx"),
    // ---- burn
    Entry("Burn", &B::Burn),
    Entry("BurnOne", &B::BurnOne),
    Entry("DownloadBurn", &B::DownloadBurn),
    Entry("DldBurnFlashSpecIMGS", &B::DldBurnFlashSpecIMGS),
    Entry("DldBurnCpFlhSpecIMGS", &B::DldBurnCpFlhSpecIMGS),
    Entry("DldBurnApFlhSpecIMGS", &B::DldBurnApFlhSpecIMGS),
    Entry("DldBurnApndedResImgs", &B::DldBurnApndedResImgs),
    Entry("DldBurnApndedResImgOne", &B::DldBurnApndedResImgOne, "imginfo"),
    Entry("IsLegalCPImage", &B::IsLegalCPImage),
    Entry("IsLegalAPImage", &B::IsLegalAPImage),
    Entry("DownloadBurnOne", &B::DownloadBurnOne),
    Entry("ChkExtStorLocatedImg", &B::ChkExtStorLocatedImg),
    Entry("DownldBurnExtImgOne", &B::DownldBurnExtImgOne),
    Entry("DldBurnFlxChocOne", &B::DldBurnFlxChocOne),
    Entry("PreChkFlxChocChipId", &B::PreChkFlxChocChipId),
    Entry("WCLTryChkChocFlxChipId", &B::WCLTryChkChocFlxChipId),
};

}  // namespace line_entries

using line_entries::kLineEntries;

}  // namespace torvane
