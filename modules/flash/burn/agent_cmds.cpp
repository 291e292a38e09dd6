// The line's single agent commands, wrap-call answers, chip-identity
// fetches and raw fuse bits.
#include "flash/burn/agent_cmds.h"

#include "common/ferrit.h"
#include "common/sallow.h"
#include "common/tessary.h"
#include "flash/burn/checked_places.h"
#include "flash/handoff/published_lists.h"
#include "loader/lpc_cells.h"
#include "loader/mem_range.h"
#include "loader/lpc_trace.h"
#include "support/console.h"
#include "support/out_file.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;
using Args = args::Args;

AgentCommands::AgentCommands(LineSession& line, CommandSet set)
    : line_(line),
      set_(std::move(set)),
      conn_(line, set_),
      tLineControl(line.tLineControl),
      tLPCMgr(line.tLPCMgr),
      tBl1SecDldCtx(line.tBl1SecDldCtx) {}

// ---- single agent commands

// Connects, then runs the agent operation; the port stays open.
int64_t AgentCommands::PlainAgentCmd(const Args& args, const std::function<int64_t()>& op) {
  if (const int64_t ret = TryConnect(args)) return ret;
  return op();
}

// The agent operation under a guard; the port is closed whichever way it
// ends. `trace`: print the failure's trace.
int64_t AgentCommands::GuardedAgentCmd(const args::Configuration& args, const std::function<int64_t()>& op,
                                        const char* except_text, bool trace) {
  int64_t ret;
  try {
    ret = op();
  } catch (const std::exception& e) {
    if (trace) support::print_trace(e);
    tLineControl.CloseSer(args);
    ch()->logError(except_text);
    return tessary::LineExceptError;
  }
  tLineControl.CloseSer(args);
  return ret;
}

// The read words open their file before the line connects: a descriptor
// name is the host's descriptor as the command found it, never the port
// the connection takes.
int64_t AgentCommands::EfuseRead(const Args& args) {
  const std::optional<std::string> name = tLPCMgr.EFuseFileName(args);
  support::OutputFile out;
  if (!name || !tLPCMgr.OpenReadOutput(out, args, *name)) return tessary::FileNotExistErr;
  return PlainAgentCmd(args, [&] { return tLPCMgr.LPCEFuseReadInto(args, out); });
}

// A fuse burn may change what the chip enforces: no passed check holds after it.
int64_t AgentCommands::EfuseBurn(const Args& args) {
  line_.tAgentSec.Drop();
  return PlainAgentCmd(args, [&] { return tLPCMgr.LPCEFuseBurn(args); });
}

int64_t AgentCommands::EfuseDump(const Request& args) { return tLPCMgr.LPCEFuseDumpFile(args); }

// A memory word's range, checked whole against the command's set before the
// line connects.
int64_t AgentCommands::ChkMemRange(osmund::MemWord word, const tessary::AddrRange& range) {
  const osmund::MemRangeRefusal refusal = osmund::ChkMemWordRange(word, set_.windows, range);
  if (refusal.code != 0) ch()->logError(refusal.text);
  return refusal.code;
}

int64_t AgentCommands::MemRead(const Args& args) {
  const bool block = args.flhstep64k && *args.flhstep64k == 1 && args.agbaud >= osmund::kBlockReadMinBaud;
  const auto word = block ? osmund::MemWord::BlockRead : osmund::MemWord::Read;
  const tessary::AddrRange range(args.memaddr, args.memlen);
  if (const int64_t ret = ChkMemRange(word, range)) return ret;
  support::OutputFile out, test;
  if (!tLPCMgr.LPCMemRdOpen(args, set_.windows, range, out, test)) return tessary::FileNotExistErr;
  return PlainAgentCmd(args, [&] { return tLPCMgr.LPCMemRdInto(args, set_.windows, range, out, test); });
}

// On a chip a passed check judged, a write into a flash window lands on no
// image of the set, as an image burned there would not. Without a pass the
// write goes where the host asks (calibration data over an image's place).
int64_t AgentCommands::ChkWriteOverImages(const Args& args, const tessary::AddrRange& range) {
  const std::string port = line_.tLineControl.PortName();
  if (!PassHoldsFor(line_.tAgentSec, set_, port)) return 0;
  const int64_t stor = sallow::GetStorIdOfRange(set_.windows, range.start(), range.len());
  if (stor != tessary::StorIdApFlash && stor != tessary::StorIdCpFlash) return 0;
  const int64_t offset = sallow::GetOffstFromLNA(set_.windows, stor, range.start());
  const ImagePlace where{"", sallow::GetStorStrById(stor), offset, offset + range.len()};
  const auto q = FirstOverlap(SetPlaces(line_.tAgentSec, set_, port, args), where);
  if (!q) return 0;
  ch()->logError(fmt("MemWrite at 0x%x overlaps %s at 0x%x in %s, not written", args.memaddr, q->imgtype, q->start,
                     q->stor));
  return tessary::UnknownImageError;
}

// The bytes to write are read first, then their whole range is checked. A
// write into the chip's flash changes it as an erase does, so it is checked
// as an erase is, then placed against the images of the set when a check passed.
int64_t AgentCommands::MemWrite(const Args& args) {
  Bytes data;
  if (const int64_t ret = tLPCMgr.LPCMemWrData(args, data)) return ret;
  const tessary::AddrRange range(args.memaddr, static_cast<int64_t>(data.size()));
  if (const int64_t ret = ChkMemRange(osmund::MemWord::Write, range)) return ret;
  if (const int64_t ret = TryConnect(args)) return ret;
  if (osmund::ReachesFlash(set_.windows, range))
    if (const int64_t ret = SecureGate(line_, set_).CheckBeforeIrreversible(args, "MemWrite")) return ret;
  if (const int64_t ret = ChkWriteOverImages(args, range)) return ret;
  return tLPCMgr.LPCMemWrBytes(args, data, set_.windows);
}

int64_t AgentCommands::ExtStorRead(const Args& args) {
  osmund::ExtStorBlkRdCallMgr mgr;
  if (const int64_t ret = tLPCMgr.LPCExtStorReadPlan(args, mgr)) return ret;
  support::OutputFile out;
  if (!tLPCMgr.OpenReadOutput(out, args, tLPCMgr.ReadFileName(args, mgr.RdOffSetAddr, mgr.RdSize)))
    return tessary::FileNotExistErr;
  return PlainAgentCmd(args, [&] {
    const int64_t ret = tLPCMgr.LPCExtStorBlk64KExtendRdInto(args, mgr, out);
    if (ret != 0) ch()->log(support::py::fmt("LPCExtStorRead fail, 0x%x", ret));
    return ret;
  });
}

// An external storage may hold images of the set: gated as a flash erase.
int64_t AgentCommands::ExtFlhErase(const Args& args) {
  if (const int64_t ret = TryConnect(args)) return ret;
  if (const int64_t ret = SecureGate(line_, set_).CheckBeforeIrreversible(args, "ExtStorErase")) return ret;
  return GuardedAgentCmd(args, [&] { return tLPCMgr.LPCETCEraseEFStor(args); }, "LPCETCEraseEFStor except", true);
}

int64_t AgentCommands::FlashErase(const Args& args) {
  if (const int64_t refused = ChkMemRange(osmund::MemWord::Erase, {args.memaddr, args.memlen})) return refused;
  if (const int64_t ret = TryConnect(args)) return ret;
  if (const int64_t ret = SecureGate(line_, set_).CheckBeforeIrreversible(args, "FlashErase")) return ret;
  return GuardedAgentCmd(args, [&] { return tLPCMgr.LPCFlashErase(args); }, "FlashErase except", false);
}

int64_t AgentCommands::TurnBl1SecDld(const Args& args) {
  auto log = ch();
  if (const int64_t ret = TryConnect(args)) return ret;
  if (tBl1SecDldCtx.ChkBl1SecDldCfgSup() != 1) {
    log->logError("TurnBl1SecDld ChkBl1SecDldCfgSup false");
    return tessary::ParameterError;
  }
  if (tBl1SecDldCtx.ChkBl1LastNegoRspSecMd() != 0) {
    if (args.turn_blsecdld_limit_incult == 1) {
      log->logError("TurnBl1SecDld ChkBl1LastNegoRspSecMd 1, not allow");
      return tessary::LPCTurnSecDldNotAllow;
    }
    log->log("TurnBl1SecDld ChkBl1LastNegoRspSecMd 1, limited incult 0 ");
  }
  return GuardedAgentCmd(args, [&] { return tLPCMgr.LPCTurnBl1SecDld(args); }, "TurnBl1SecDld except", true);
}

int64_t AgentCommands::SysReset(const Args& args) {
  if (LineSession::GetCliFlag(args) == 0 && line_.GetAgDownloadStatus() != AgDownloadStatus) {
    ch()->logError("sysreset does need when not sync yet ");
    return tessary::AgNotSyncInvRstErr;
  }
  if (const int64_t ret = TryConnect(args)) return ret;
  const int64_t ret = tLPCMgr.LPCSysReset();
  tLineControl.SetBoardStatus(BoardStatusNotReset);
  line_.UpdateStatAfterReset();
  return ret;
}

int64_t AgentCommands::SetTermMode(const Args& args) {
  if (const int64_t ret = TryConnect(args)) return ret;
  return GuardedAgentCmd(args, [&] { return tLPCMgr.LPCETCSetTermMd(args); }, "SwtRstToPwDn except", false);
}

int64_t AgentCommands::ExecRunTmCfg(const Args& args) {
  ferrit::PrRunTmCtlParaCls para;
  if (const int64_t ret = ferrit::GetPrRunTmCtlPara(args, para)) return ret;
  if (para.GetRunTmCtlEn() != 1) return 0;
  if (const int64_t ret = TryConnect(args)) return ret;
  return GuardedAgentCmd(args, [&] { return tLPCMgr.LPCETCRunTmCfg(para); }, "RunTmCfg except", true);
}

int64_t AgentCommands::FlashUUIDRd(const Args& args) {
  support::OutputFile out;
  if (!tLPCMgr.OpenReadOutput(out, args, tLPCMgr.UUIDFileName(args))) return tessary::FileNotExistErr;
  if (const int64_t ret = TryConnect(args)) return ret;
  return GuardedAgentCmd(args, [&] { return tLPCMgr.LPCReadUUIDInto(out); }, "FlashUUIDRd except", true);
}

// ---- wrap-call answers and chip-identity fetches

int64_t AgentCommands::FetchCIdLpcCall(osmund::LPCMiscFetchCtx& ctx) {
  auto cell = std::make_shared<osmund::LPCMiscFetchCell>();
  cell->FetchInst = osmund::MiscFetchChipIDInst;
  ctx.SetFetchCell(cell);
  try {
    return tLPCMgr.LPCMiscFetch(ctx);
  } catch (const std::exception& e) {
    support::print_trace(e);
    ch()->logError("FetchChipID except");
    return tessary::LineExceptError;
  }
}

int64_t AgentCommands::FetchChipID(const Args& args) {
  int64_t ret = TryConnect(args);
  if (ret != 0) return ret;
  osmund::LPCMiscFetchCtx ctx;
  ret = FetchCIdLpcCall(ctx);
  if (ret == 0) {
    if (const auto& data = ctx.GetFetchRspData()) {
      args.WrapCall("SetCallRspBytes").SetCallRspBytes(*data);
    } else {
      ch()->logError("FetchChipID tFetchRspData None");
      ret = tessary::RspDataLenErr;
    }
  }
  if (ret != 0) ch()->logError(fmt("FetchChipID fail, ret=0x%x", ret));
  tLineControl.CloseSer(args);
  return ret;
}

int64_t AgentCommands::FetchFbDevVer(const Args& args) {
  int64_t ret = TryConnect(args);
  if (ret != 0) return ret;
  osmund::LPCMiscFetchCtx ctx;
  auto cell = std::make_shared<osmund::LPCMiscFetchCell>();
  cell->FetchInst = osmund::MiscFetchFbDevVerInst;
  ctx.SetFetchCell(cell);
  try {
    if ((ret = tLPCMgr.LPCMiscFetch(ctx)) != 0) return ret;
    const auto& data = ctx.GetFetchRspData();
    if (!data) {
      ch()->logError("FetchFbDevVer tFetchRspData None");
      return tessary::RspDataLenErr;
    }
    args.WrapCall("SetCallRspBytes").SetCallRspBytes(*data);
  } catch (const std::exception& e) {
    support::print_trace(e);
    tLineControl.CloseSer(args);
    ch()->logError("FetchFbDevVer except");
    return tessary::LineExceptError;
  }
  tLineControl.CloseSer(args);
  return 0;
}

// ---- raw fuse bits

int64_t AgentCommands::RawBitsOnLink(const Args& args, bool burn) {
  if (burn) line_.tAgentSec.Drop();
  int64_t ret;
  try {
    ret = burn ? tLPCMgr.LPCEFuseRawBitsBurn(args) : tLPCMgr.LPCEFuseRawBitsRead(args);
  } catch (const std::exception& e) {
    support::print_trace(e);
    ch()->logError(burn ? "EFuseRawBitsBurn except" : "EFuseRawBitsRead except");
    return tessary::LineExceptError;
  }
  if (ret != 0) return ret;
  tLineControl.CloseSer(args);
  return 0;
}

int64_t AgentCommands::EFuseRawBitsRead(const Args& args) { return RawBitsOnLink(args, false); }
int64_t AgentCommands::EFuseRawBitsBurn(const Args& args) { return RawBitsOnLink(args, true); }

int64_t AgentCommands::RawBitsWrapCall(const Args& args, bool burn) {
  auto log = ch();
  const char* name = burn ? "WCLFuseRawBitsBurn" : "WCLFuseRawBitsRead";
  int64_t ret = TryConnect(args);
  if (ret != 0) {
    log->log(fmt("%s, TryConnect fail, ret 0x%x", name, ret));
    return ret;
  }
  ret = burn ? EFuseRawBitsBurn(args) : EFuseRawBitsRead(args);
  log->log(ret == 0 ? fmt("%s success", name) : fmt("%s Fail, ret 0x%x", name, ret));
  return ret;
}

int64_t AgentCommands::WCLFuseRawBitsRead(const Args& args) { return RawBitsWrapCall(args, false); }
int64_t AgentCommands::WCLFuseRawBitsBurn(const Args& args) { return RawBitsWrapCall(args, true); }

}  // namespace torvane
