/*
 * Turns a command number and its data into a framed request, then reads the reply from the port
 * and judges it against that request. A caller resets the records, sets the command, which also
 * picks the CID pair, then sets the data and copies in the sequence number before sending. RecvRsp
 * only splits the incoming bytes into fields; CheckRsp decides whether they answer the request.
 * The request must therefore keep its command, sequence and CID pair until the reply is checked.
 */
#include "loader/lpc_frames.h"

#include "common/tessary.h"
#include "download/frame_codec.h"
#include "efuse/dravic.h"
#include "loader/lpc_trace.h"
#include "platform/serial_port.h"
#include "support/errors.h"
#include "support/frame_check.h"
#include "support/pytext.h"
#include "support/sleep.h"

namespace osmund {

using support::py::fmt;

namespace {

// Pause after each chunk of a delayed send, in seconds.
constexpr double kDelayedChunkPause = 0.1;

}  // namespace

// ---- request ----

LPCCmd::LPCCmd(const LpcCmdParent& parent) : ModName(parent.GetModName()), parent_(&parent) {}

// Picks the CID pair for the current command from the parent's negotiation state. On an error
// return CID, NCID and RealCIDSettedCur keep their earlier values.
int64_t LPCCmd::SetRealCID() {
  if (Command == 0) {
    Log(ModName)->logError("SetRealCID command not set yet.");
    return tessary::CommandMissMatchErr;
  }
  auto set = [this](int cid, int ncid, int type) {
    CID = cid;
    NCID = ncid;
    RealCIDSettedCur = type;
    return int64_t{0};
  };
  if (ChkBl1SecDldCfgSup() == 1) {
    if (ChkBl1SecDldLastNegoSuc() != 1 && Command != LpcBl1SecDldCtxNego) {
      Log(ModName)->logError(fmt("None nego cmd 0x%x not allowed before nego succ.", Command));
      return tessary::LPCmdNotNegotitatedErr;
    }
    // The negotiation command travels under the original pair even after an earlier success,
    // because it is tested before the secure pair is considered.
    if (Command == LpcBl1SecDldCtxNego) return set(GetOrgCIDV(), GetOrgNCIDV(), RealCIDSettedTypeOrg);
    if (ChkBl1LastNegoRspSecMd()) {
      return set(static_cast<int>(GetBl1SecCIDV() & 0xFF), static_cast<int>(GetBl1SecNCIDV() & 0xFF),
                 RealCIDSettedTypeSec);
    }
  }
  // Reached when secure download is not supported, or when negotiation succeeded but did not
  // select secure mode.
  return set(GetOrgCIDV(), GetOrgNCIDV(), RealCIDSettedTypeOrg);
}

void LPCCmd::Reset() {
  RealCIDSettedCur = RealCIDSettedTypeNone;
  Command = 0;
  Sequence = 0;
  CID = LPC_ORG_CIDV;
  NCID = LPC_ORG_NCIDV;
  Lenth = 0;
  Data.reset();
  FCS = 0;
}

// The pair is chosen from the negotiation state at this moment; a later change of that state has
// no effect on the request until SetRealCID runs again.
int LPCCmd::SetCommand(int command) {
  Command = command;
  SetRealCID();
  return 0;
}

void LPCCmd::SetData(Bytes data) {
  // The size must be taken before the move, which may leave `data` empty.
  Lenth = static_cast<int64_t>(data.size());
  Data = std::move(data);
}

uint32_t LPCCmd::CalCrcWithOutCrc8(std::span<const uint8_t> msgbytes) { return download::frames::RequestCrc(msgbytes); }

Bytes LPCCmd::TestAbnormalCase(Bytes msgbytes) const {
  if (!TestProtocolActive()) return msgbytes;
  return download::frames::SpoilRequest(std::move(msgbytes), ErrCount, *Log(ModName));
}

uint32_t LPCCmd::TestAbnormalFCS(uint32_t fcs) const {
  if (TestProtocolActive() && ErrCount == 2) {
    Log(ModName)->logError("Cmd.CmdBytes test 3, crc error now.");
    return download::frames::kSpoiledFcs;
  }
  return fcs;
}

// Builds the whole frame anew on each call and updates FCS as it goes. The check word is computed
// after TestAbnormalCase, so it covers the body as that step left it; a wrong check word comes
// only from TestAbnormalFCS. A length of 0xFFFFFF passes the range test, 0x1000000 throws.
Bytes LPCCmd::CmdBytes() {
  if (Lenth < 0 || Lenth >= (int64_t{1} << 24)) {
    throw support::ValueError(fmt("LPC frame length 0x%x does not fit 24 bits", Lenth));
  }
  Bytes msg = TestAbnormalCase(download::frames::RequestBody(
      static_cast<uint8_t>(Command), static_cast<uint8_t>(Sequence), static_cast<uint8_t>(CID),
      static_cast<uint8_t>(NCID), CalLenWithCrc8(Lenth), Data));
  FCS = TestAbnormalFCS(CalCrcWithOutCrc8(msg));
  return download::frames::WithCheck(std::move(msg), FCS);
}

// Head alone, without data or check word, and with the plain Lenth instead of the CalLenWithCrc8
// value. Unlike CmdBytes it leaves FCS untouched.
Bytes LPCCmd::CmdBytesFix() const {
  return download::frames::RequestBody(static_cast<uint8_t>(Command), static_cast<uint8_t>(Sequence),
                                       static_cast<uint8_t>(CID), static_cast<uint8_t>(NCID),
                                       static_cast<uint32_t>(Lenth), std::nullopt);
}

// The number must stay within 0 to 255: the frame carries its low byte only, while CheckRsp
// compares the full value with the byte in the reply.
void LPCCmd::UpdateSequece(const LPCInfo& info) { Sequence = info.CurCmdSequence; }

// Writes the frame in pieces of 8 bytes with a pause after each, the last included. A frame of 20
// bytes goes out as 8, 8 and 4 and takes at least 0.3 seconds.
void LPCCmd::SendCmdDelay(platform::SerialPort& ser) {
  const Bytes frame = CmdBytes();
  auto ch = Log(ModName);
  for (size_t pos = 0; pos < frame.size(); pos += 8) {
    ch->log(fmt("Cmd.SendCmdDelay remain now  = 0x%x:", frame.size() - pos));
    const size_t end = std::min(pos + 8, frame.size());
    ch->log(fmt("Cmd.SendCmdDelay remain = 0x%x:0x%x", pos, end));
    ser.write(std::span<const uint8_t>(frame).subspan(pos, end - pos));
    support::sleep_s(kDelayedChunkPause);
  }
}

void LPCCmd::Send(platform::SerialPort& ser) {
  TraceTime(ModName);
  const Bytes frame = CmdBytes();
  ser.write(frame);
  if (Trace().TraceCmdFlag) {
    if (Data) Log(ModName)->log(fmt("Cmd.Send:len=0x%x, Data=0x%x", frame.size(), Data->size()));
    else Log(ModName)->log(fmt("Cmd.Send:len=0x%x, Data=None", frame.size()));
    Dump();
  }
  Dump();
}

void LPCCmd::Dump() {
  if (Trace().TraceMsgEnable == 1) Log(ModName)->log(fmt("CmdDump:Len=%d", Lenth));
  // Tracing the bytes rebuilds the frame, so it recomputes FCS and throws for a length CmdBytes
  // refuses. This is why Dump and DumpAll need a request they may change.
  if (Trace().TraceSendData) Log(ModName)->log(support::to_hex(CmdBytes()));
}

void LPCCmd::DumpFix() {
  TraceTime(ModName);
  if (Trace().TraceMsgEnable == 1) Log(ModName)->log("CmdDumpFix:");
  if (Trace().TraceSendData) Log(ModName)->log(support::to_hex(CmdBytesFix()));
  if (Trace().TraceMsgEnable == 1) Log(ModName)->log(fmt("Crc:0x%x", FCS));
}

// ---- exchange record ----

void LPCInfo::Dump() const { Log(ModName)->log("LPCInfo Dump:"); }

void DumpAll(const std::string& mod_name, LPCCmd& cmd, const LPCRsp& rsp, const LPCInfo& info) {
  Log(mod_name)->log("DumpAll:");
  cmd.Dump();
  rsp.Dump();
  info.Dump();
}

// ---- reply ----

void LPCRsp::Reset() {
  Command = Sequence = CID = NCID = Status = Lenth = 0;
  Data.reset();
  FCS = 0;
  NackErrorCode = 0;
  readfixlen = 0;
}

// The length is a single byte, so the head can announce at most 255 data bytes; RecvRsp handles
// the block read, whose size is not taken from it.
void LPCRsp::UnpackFix(std::span<const uint8_t> fix) {
  if (fix.size() < static_cast<size_t>(RspFixLen)) throw support::ValueError("reply head needs 6 bytes");
  Command = fix[0];
  Sequence = fix[1];
  CID = fix[2];
  NCID = fix[3];
  Status = fix[4];
  Lenth = fix[5];
}

void LPCRsp::UnpackFCS(std::span<const uint8_t> fcs) {
  if (fcs.size() < static_cast<size_t>(RspCrcLen)) throw support::ValueError("reply check word needs 4 bytes");
  FCS = support::load_u32(fcs.data());
}

// Rebuilds the reply from its fields, as the raw bytes are not kept. CheckCrc works on this
// result, so changing a field between RecvRsp and CheckRsp can make a good reply fail.
Bytes LPCRsp::RspBytes() const {
  uint8_t head[6];
  int i = 0;
  for (int v : {Command, Sequence, CID, NCID, Status, Lenth}) head[i++] = static_cast<uint8_t>(v);
  return download::frames::ReplyBytes(head, Data, FCS);
}

// Corrects the data length of a reset reply when the announced one lies outside the range from
// nack to ack size. The head is already consumed, so the waiting bytes must hold data plus check
// word. The ack size is tried first, then the nack size; if neither fits, the announced length
// stands. Only the returned count changes, not Lenth.
size_t LPCRsp::FixSysResetRspLen(size_t lenth, platform::ByteSource& ser, const LPCCmd&) {
  auto ch = Log(ModName);
  size_t new_len = lenth;
  ch->logWarn("FixSysResetRspLen, start");
  const size_t ack = LpcSysResetAckRspCellLen, nack = LpcSysResetNackRspDataLen;
  if (lenth > ack || lenth < nack) {
    ser.settle(0.5);
    const size_t waiting = ser.in_waiting();
    const bool too_long = lenth > ack;
    if (too_long) ch->logWarn(fmt("FixSysResetRspLen, Lenth too long, in waiting %d", waiting));
    else ch->log(fmt("FixSysResetRspLen, Lenth too short, in waiting %d", waiting));
    if (waiting >= ack + RspCrcLen) {
      new_len = ack;
      ch->log(too_long ? "FixSysResetRspLen loc1" : "FixSysResetRspLen loc4");
    } else if (waiting >= nack + RspCrcLen) {
      new_len = nack;
      ch->log(too_long ? "FixSysResetRspLen loc2" : "FixSysResetRspLen loc5");
    }
  }
  if (new_len != lenth) ch->logWarn(fmt("FixSysResetRspLen org len %d, new len%d", lenth, new_len));
  return new_len;
}

int64_t LPCRsp::RecvRsp(platform::ByteSource& ser, const LPCCmd& cmd) {
  auto ch = Log(ModName);
  const Bytes fix = ser.read_next(RspFixLen);
  readfixlen = static_cast<int>(fix.size());
  if (fix.size() < static_cast<size_t>(RspFixLen)) {
    TraceTime(ModName);
    ch->logError("Rsp.RecvRsp:");
    ch->logError(fmt("MsgFix.__len__()=%d", fix.size()));
    return tessary::UartReadWriteTimeOutErr;
  }
  UnpackFix(fix);
  if (Trace().TraceCmdFlag) {
    ch->log("Rsp.RecvRsp:MsgFix");
    ch->log(support::to_hex(RspBytes()));
  }
  size_t n = static_cast<size_t>(Lenth);
  if (cmd.Command == LpcSysReset) n = FixSysResetRspLen(n, ser, cmd);
  // A successful block read announces a fixed marker in place of its size, and the real count is a
  // constant. Lenth keeps the marker so that RspBytes rebuilds the head as received. A refused
  // read has a nonzero Status and uses its announced length.
  if (cmd.Command == LpcFlhBlkRead && Status == 0) {
    if (Lenth != FlhBlkRdRspFakeLen) {
      ch->logError(fmt("Rsp.RecvRsp:LpcFlhBlkRead LenthID %d != 0xfa", Lenth));
      return tessary::CmdParaError;
    }
    n = MaxRspFlhBlkRdDataLen;
  }
  Bytes data, fcs;
  if (!download::frames::ReadReplyRest(ser, n, RspCrcLen, data, fcs, *ch)) return tessary::UartReadWriteTimeOutErr;
  UnpackData(std::move(data));
  UnpackFCS(fcs);
  if (Trace().TraceCmdFlag) {
    ch->log("Rsp.RspBytes:Msg");
    ch->log(support::to_hex(RspBytes()));
  }
  return 0;
}

int LPCRsp::CheckCrc(const LPCCmd&) const {
  return download::frames::ReplyCrcMatches(RspBytes(), FCS, *Log(ModName)) ? 1 : 0;
}

// Guesses whether a reply that failed its check word is still the answer to a reset. Eight data
// bytes under the right CID pair are enough. Otherwise up to 8 bytes are compared with the
// repeated ack word in pairs at offsets 0, 2, 4 and 6, and one equal pair suffices. With 5 bytes
// only the pairs at 0 and 2 are compared.
int LPCRsp::IsLikelyResetRsp(const LPCCmd& cmd) const {
  auto ch = Log(ModName);
  if (!Data) {
    ch->log("IsLikelyResetRsp ,Data none");
    return 0;
  }
  if (CID == cmd.GetSettedCID() && NCID == cmd.GetSettedNCID() && Data->size() == 8) {
    ch->log("IsLikelyResetRsp command id match");
    return 1;
  }
  uint8_t pattern[8];
  support::store_u32(pattern, LpcResetAckWord);
  support::store_u32(pattern + 4, LpcResetAckWord);
  const size_t n = std::min<size_t>(Data->size(), 8);
  int match = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    if ((*Data)[i] == pattern[i] && (*Data)[i + 1] == pattern[i + 1]) ++match;
  }
  ch->log(fmt("IsLikelyResetRsp MatchCnt %d", match));
  if (match > 0) return 1;
  ch->log(fmt("IsLikelyResetRsp Data %s", support::to_hex(*Data)));
  return 0;
}

int64_t LPCRsp::CheckRsp(const LPCCmd& cmd) {
  auto ch = Log(ModName);
  // The check word comes first because no other field means anything in a damaged frame. A likely
  // reset reply is accepted here and skips all later tests.
  if (CheckCrc(cmd) != 1) {
    if (cmd.Command == LpcSysReset && IsLikelyResetRsp(cmd) == 1) {
      ch->log("CheckRsp, Likely a reset rsp");
      return 0;
    }
    return tessary::CrcCheckError;
  }
  if (Command != cmd.Command) {
    ch->logError(fmt("CheckRsp Fail:self.Command=0x%x Cmd.Command=0x%x", Command, cmd.Command));
    Dump();
    return tessary::CommandMissMatchErr;
  }
  if (Sequence != cmd.Sequence) {
    ch->logError(fmt("Cmd.Command=0x%x self.Sequence=0x%x, Cmd.Sequence=0x%x", cmd.Command, Sequence, cmd.Sequence));
    return tessary::SequenceCheckError;
  }
  if (CID != cmd.GetSettedCID() || NCID != cmd.GetSettedNCID()) return tessary::CommandIDError;
  if (Lenth > MaxRspDataLen) return tessary::RspDataLenErr;
  // Tested after command, sequence and CID pair, so a refusal counts only when it answers this
  // request. The error code is taken from exactly 4 data bytes; otherwise NackErrorCode keeps its
  // value, 0 after Reset.
  if (Status == NACK) {
    if (Lenth == 4 && Data && Data->size() == 4) NackErrorCode = support::load_u32(Data->data());
    return NACK;
  }
  if (Command == LpcGetBurnStatus && Lenth != 4) {
    ch->logError(fmt("CheckRsp Lenth(%d) != 4 for LpcGetBurnStatus", Lenth));
    return tessary::RspDataLenErr;
  }
  if (Command == LpcEFuseRead) {
    if (Lenth != dravic::EFuseReadRspCellLen) {
      ch->logError(fmt("CheckRsp Lenth(%d) != EFuseReadRspCellLen(%d)", Lenth, dravic::EFuseReadRspCellLen));
      return tessary::RspDataLenErr;
    }
    // A fuse image whose digest does not match is a damaged reply.
    if (dravic::CheckEFuseReadRspCell(ModName, Data ? *Data : Bytes{}) != 0) {
      ch->logError("CheckRsp efuse image hash mismatch");
      return tessary::CmdParaError;
    }
  }
  Dump();
  return 0;
}

void LPCRsp::Dump() const {
  if (Trace().TraceMsgEnable == 1) Log(ModName)->log(fmt("RspDump:Len=%d", Lenth));
  if (Trace().TraceRspData) {
    TraceTime(ModName);
    Log(ModName)->log(support::to_hex(RspBytes()));
  }
}

}  // namespace osmund
