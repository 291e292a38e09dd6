/*
 * Builds a request, writes it to the serial port, then reads and judges the reply. The port's step
 * picks the wire form, plain at 0 and with CRC otherwise; request and reply each keep a copy of it
 * that their later methods go by. UpdateSequece belongs before Send, because the frame carries
 * Sequence, and CheckRsp belongs after a RecvRsp that returned 0. ProtocolInfo holds the sequence
 * numbers and transfer state that outlast a single exchange.
 */
#include "download/protocol.h"

#include "common/tessary.h"
#include "download/download_const.h"
#include "download/download_trace.h"
#include "download/frame_codec.h"
#include "support/errors.h"
#include "support/frame_check.h"
#include "support/pytext.h"
#include "support/sleep.h"

namespace download {

using support::py::fmt;

// ---- request ----

void ProtocolCmd::Reset() {
  // ErrCount is not cleared here; the exchange loop writes it in prepare before each attempt.
  Command = 0;
  Sequence = 0;
  CID = CIDV;
  NCID = NCIDV;
  Lenth = 0;
  Data.reset();
  FCS = 0;
  step = 0;
}

// Every call builds the frame anew from the fields and the port's current step, and stores the
// check value in FCS.
Bytes ProtocolCmd::CmdBytes(const platform::SerialPort& ser) {
  const bool plain = ser.step == 0;
  // The plain form has a full 32-bit length field, so a longer length is refused rather than cut.
  if (plain && Lenth > 0xFFFFFFFFull) throw support::OverflowError("int too big to convert");
  const uint32_t len_word = plain ? static_cast<uint32_t>(Lenth) : CalLenWithCrc8(Lenth);
  Bytes msg = frames::RequestBody(Command, Sequence, CID, NCID, len_word, Data);
  uint32_t check = 0;
  if (plain) {
    // The sum of the head; data frames add their data and carry it.
    check = support::sum32(std::span<const uint8_t>(msg.data(), 8));
    if (Command == DownloadDataCmd) {
      if (Data) check = support::sum32(*Data, check);
      msg = frames::WithCheck(std::move(msg), check);
    }
  } else {
    // The frame is spoiled before its CRC is taken, so the check word still fits the spoiled bytes
    // and the wrong identifier or length CRC-8 is the only error in it.
    msg = TestAbnormalCase(std::move(msg));
    check = TestAbnormalFCS(CalCrcWithOutCrc8(msg));
    msg = frames::WithCheck(std::move(msg), check);
  }
  msg = TestAbnormalDirtyData(std::move(msg));
  FCS = check;
  return msg;
}

Bytes ProtocolCmd::TestAbnormalCase(Bytes msgbytes) {
  // This tests the request's own step, not the port's, so it relies on Send or SendCmdDelay having
  // copied the step before the frame is built.
  if (!TestModeOn() || step == 0) return msgbytes;
  return frames::SpoilRequest(std::move(msgbytes), ErrCount, *ModLog(ModName));
}

uint32_t ProtocolCmd::TestAbnormalFCS(uint32_t fcs) {
  if (!TestModeOn() || step == 0) return fcs;
  // Failure counts 0 and 1 belong to SpoilRequest, so this is the third attempt of a data frame.
  // From count 3 on the frame goes out intact, which lets the exchange succeed within the default
  // limit of 4 failures.
  if (ErrCount == 2 && Command == DownloadDataCmd) {
    ModLog(ModName)->logError(fmt("Cmd.CmdBytes test %d, crc error now.", ErrCount));
    return frames::kSpoiledFcs;
  }
  return fcs;
}

uint32_t ProtocolCmd::CalCrcWithOutCrc8(const Bytes& msgbytes) { return frames::RequestCrc(msgbytes); }

// The head as used for tracing: the length stands here without its CRC-8, so in the CRC form these
// bytes differ from those sent.
Bytes ProtocolCmd::CmdBytesFix() const {
  return frames::RequestBody(Command, Sequence, CID, NCID, static_cast<uint32_t>(Lenth), std::nullopt);
}

void ProtocolCmd::UpdateSequece(const ProtocolInfo& info) {
  // Only data frames follow the running download sequence; other commands keep the number they
  // already have.
  if (Command == DownloadDataCmd) Sequence = static_cast<uint8_t>(info.CurDownCmdSequence);
}

void ProtocolCmd::Send(platform::SerialPort& ser) {
  // The step must be copied before CmdBytes runs, since the test-mode hooks read it.
  step = ser.step;
  TraceTime(ModName);
  if (ser.rom_vcom_flag && *ser.rom_vcom_flag == 1) {
    SendStepPackMode(ser);
  } else {
    ser.write(CmdBytes(ser));
  }
  if (Trace().TraceCmdFlag) {
    if (Data)
      ModLog(ModName)->log(fmt("Cmd.Send:len=0x%x, Data=0x%x", CmdBytes(ser).size(), Data->size()));
    else
      ModLog(ModName)->log(fmt("Cmd.Send:len=0x%x, Data=None", CmdBytes(ser).size()));
  }
  Dump(ser);
}

void ProtocolCmd::SendStepPackMode(platform::SerialPort& ser) {
  const Bytes data = CmdBytes(ser);
  const size_t packet_step = 64;
  size_t cur = 0;
  while (cur < data.size()) {
    // The last chunk takes what is left: 150 bytes go out as 64, 64 and 22, with a flush after
    // each.
    size_t len = cur + packet_step < data.size() ? packet_step : data.size() - cur;
    ser.write(std::span<const uint8_t>(data.data() + cur, len));
    ser.flush();
    cur += len;
  }
}

// Pause after each chunk of a delayed send, in seconds.
constexpr double kDelayedChunkPause = 0.1;

void ProtocolCmd::SendCmdDelay(platform::SerialPort& ser) {
  step = ser.step;
  const size_t remain = CmdBytes(ser).size();
  const Bytes buff = CmdBytes(ser);
  auto ch = ModLog(ModName);
  for (size_t i = 0; i < remain; i += 8) {
    ch->log(fmt("Cmd.SendCmdDelay remain now  = 0x%x:", remain - i));
    // Twenty bytes go out as 0 to 8, 8 to 16 and 16 to 20, with a pause after each, the last one
    // included.
    size_t end = i + 8 < remain ? i + 8 : remain;
    ch->log(fmt("Cmd.SendCmdDelay remain = 0x%x:0x%x", i, end));
    ser.write(std::span<const uint8_t>(buff.data() + i, end - i));
    support::sleep_s(kDelayedChunkPause);
  }
}

void ProtocolCmd::Dump(const platform::SerialPort& ser) {
  auto ch = ModLog(ModName);
  if (Trace().TraceMsgEnable == 1) ch->log(fmt("CmdDump:Len=%d", Lenth));
  if (Trace().TraceSendData) ch->log(support::to_hex(CmdBytes(ser)));
}

void ProtocolCmd::DumpFix() {
  auto ch = ModLog(ModName);
  TraceTime(ModName);
  if (Trace().TraceMsgEnable == 1) ch->log("CmdDumpFix:");
  if (Trace().TraceCmdFlag) ch->log(support::to_hex(CmdBytesFix()));
  // FCS comes from the latest CmdBytes call, or is 0 after a Reset; a dump made before sending
  // does not show the check word of the frame about to go out.
  if (Trace().TraceMsgEnable == 1) ch->log(fmt("Crc:0x%x", FCS));
}

// ---- reply ----

void ProtocolRsp::Reset() {
  Command = Sequence = CID = NCID = Status = Lenth = 0;
  Data.reset();
  FCS = 0;
  step = 0;
  NackErrorCode = 0;
  readfixlen = 0;
}

void ProtocolRsp::UnpackFix(const Bytes& f) {
  if (f.size() < 6) throw support::ValueError("reply head needs 6 bytes");
  Command = f[0];
  Sequence = f[1];
  CID = f[2];
  NCID = f[3];
  Status = f[4];
  Lenth = f[5];
}

void ProtocolRsp::UnpackFCS(const Bytes& fcs) {
  if (fcs.size() < 4) throw support::ValueError("reply check word needs 4 bytes");
  FCS = support::load_u32(fcs.data());
}

int64_t ProtocolRsp::RecvRsp(platform::SerialPort& ser, const ProtocolCmd& cmd) {
  return RecvRsp(static_cast<platform::ByteSource&>(ser), ser.step, cmd);
}

int64_t ProtocolRsp::RecvRsp(platform::ByteSource& ser, int step_now, const ProtocolCmd& cmd) {
  auto ch = ModLog(ModName);
  // The form is noted with the reply because RspBytes and CheckCrc need it after the port is out
  // of reach.
  step = step_now;
  Bytes fix = ser.read_next(RspFixLen);
  // This is set before any return, because the exchange loop counts a failed read as silence only
  // when it is 0.
  readfixlen = static_cast<int>(fix.size());
  if (fix.size() < static_cast<size_t>(RspFixLen)) {
    // The reset word has four bytes, fewer than a reply head, so it can only show up as a short
    // read. It gets its own code to tell a restarted peer from a timeout.
    if (IsGlobalReset(ModName, fix) == 1) return tessary::DownloadBreakError;
    ch->logError("Rsp.RecvRsp:");
    ch->logError(fmt("MsgFix.__len__()=%d, ->Cmd 0x%x, ", fix.size(), cmd.Command));
    return tessary::UartReadWriteTimeOutErr;
  }
  UnpackFix(fix);
  if (Trace().TraceCmdFlag) {
    ch->log("Rsp.RecvRsp:MsgFix");
    ch->log(support::to_hex(RspBytes()));
  }
  // The plain form has no check word.
  Bytes data, fcs;
  // The data length is the head's last byte, so up to 255 bytes may be read here; the tighter
  // limit is applied later, in CheckRsp.
  if (!frames::ReadReplyRest(ser, fix[RspFixLen - 1], step == 0 ? 0 : RspCrcLen, data, fcs, *ch))
    return tessary::UartReadWriteTimeOutErr;
  if (step == 0)
    FCS = 0;
  else
    UnpackFCS(fcs);
  UnpackData(data);
  if (Trace().TraceCmdFlag) {
    ch->log("Rsp.RecvRsp:Msg");
    ch->log(support::to_hex(RspBytes()));
  }
  return 0;
}

// The bytes are put together from the parsed fields, not kept from the wire. In the CRC form they
// end with FCS, which ReplyCrcMatches counts on when it leaves out the last four.
Bytes ProtocolRsp::RspBytes() const {
  const uint8_t head[6]{Command, Sequence, CID, NCID, Status, Lenth};
  return frames::ReplyBytes(head, Data, step != 0 ? std::optional<uint32_t>(FCS) : std::nullopt);
}

int ProtocolRsp::CheckCrc(const ProtocolCmd&) {
  if (step == 0) return 1;
  return frames::ReplyCrcMatches(RspBytes(), FCS, *ModLog(ModName)) ? 1 : 0;
}

// The CRC is judged first, since no field means anything in a damaged reply. The result is 0, an
// error code, or NACK when the peer itself refused; in the last case NackErrorCode tells the
// exchange loop whether to send again.
int64_t ProtocolRsp::CheckRsp(const ProtocolCmd& cmd) {
  auto ch = ModLog(ModName);
  if (CheckCrc(cmd) != 1) return tessary::CrcCheckError;
  if (Command != cmd.Command) {
    ch->logError(fmt("CheckRsp Fail:self.Command=0x%x Cmd.Command=0x%x", Command, cmd.Command));
    Dump();
    return tessary::CommandMissMatchErr;
  }
  if (cmd.Command != DownloadDataCmd && Sequence != cmd.Sequence) {
    ch->logError(fmt("Cmd.Command=0x%x self.Sequence=0x%x, Cmd.Sequence=0x%x", cmd.Command, Sequence, cmd.Sequence));
    return tessary::SequenceCheckError;
  }
  // A data frame is answered with the next sequence number, wrapping at a byte: a request sent
  // with 0xFF expects 0x00.
  if (cmd.Command == DownloadDataCmd && Sequence != ((cmd.Sequence + 1) & 0xFF)) {
    ch->logError(fmt("DownloadDataCmd: self.Sequence=0x%x, Cmd.Sequence=0x%x", Sequence, cmd.Sequence));
    ch->logError(fmt("CheckRsp: Status is %d", Status));
    return tessary::SequenceCheckError;
  }
  if (CID != CIDV || NCID != NCIDV) return tessary::CommandIDError;
  // Extended-query answers are exempt because they run longer; the secure-fuse element alone takes
  // 76 bytes.
  if (Command != BRExtQICmd && Lenth > MaxRspDataLen) return tessary::RspDataLenErr;
  // A refusal is handled before the per-command lengths, because its data is a four-byte error
  // code whatever the command. With any other length NackErrorCode keeps its earlier value, 0
  // after a Reset.
  if (Status == NACK) {
    if (Lenth == 4 && Data && Data->size() == 4) NackErrorCode = support::load_u32(Data->data());
    ch->logError("CheckRsp: Status is Nack");
    return NACK;
  }
  if (Command == GetVersionCmd && Lenth != 12) {
    ch->logError(fmt("GetVersionCmd: self.Lenth=0x%x, not match len 0x0c", Lenth));
    return tessary::RspDataLenErr;
  }
  if (Command == SelImageCmd && Lenth != 4) {
    ch->logError(fmt("SelImageCmd: self.Lenth=0x%x, not match len 0x04", Lenth));
    return tessary::RspDataLenErr;
  }
  Dump();
  return 0;
}

// Judges a Done reply that carries the loader's identifier pair, 0x4C and 0xB3, which CheckRsp
// turns down with CommandIDError.
int64_t ProtocolRsp::CheckDoneCmdRsp(const ProtocolCmd&) const {
  if (Command != DoneCmd) return tessary::CommandMissMatchErr;
  if (CID != LPCCIDV || NCID != LPCNCIDV) return tessary::CommandIDError;
  // The loader's pair passes only on an acknowledged Done of a valid length.
  if (Status == NACK || Lenth > MaxRspDataLen) return tessary::CommandIDError;
  return 0;
}

void ProtocolRsp::Dump() {
  auto ch = ModLog(ModName);
  if (Trace().TraceMsgEnable == 1) ch->log(fmt("RspDump:Len=%d", Lenth));
  if (Trace().TraceRspData) {
    TraceTime(ModName);
    ch->log(support::to_hex(RspBytes()));
  }
}

// ---- exchange record ----

void ProtocolInfo::Reset() {
  // Version is not among the cleared fields, so a version already read stays available to the
  // version checks after a reset.
  Stat = 0;
  BufferLen = 0;
  CurImageId = 0;
  CurLen = 0;
  CurOtherCmdSequence = 0;
  CurDownCmdSequence = 0;
  AllSize = 0;
  Remain = 0;
  ReadBackData.reset();
}

void ProtocolInfo::Dump() { ModLog(ModName)->log("ProtocolInfo Dump:"); }

void DumpAll(const std::string& mod_name, const platform::SerialPort& ser, ProtocolCmd& cmd, ProtocolRsp& rsp,
             ProtocolInfo& info) {
  ModLog(mod_name)->log("DumpAll:");
  // This dump may rebuild the frame for its output and so update FCS, which is why the request is
  // not passed as const.
  cmd.Dump(ser);
  rsp.Dump();
  info.Dump();
}

}  // namespace download
