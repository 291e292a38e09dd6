// One request/reply exchange with the boot ROM or the agent, with its retries.
#include "download/dld_manage.h"

#include "common/tessary.h"
#include "download/download_const.h"
#include "support/pytext.h"
#include "support/sleep.h"

namespace download {

using support::Bytes;
using support::py::fmt;

// Pauses of the retry loop, in seconds: after a reply that did not arrive
// whole, before giving up on a silent peer, after a reply that failed its check.
constexpr double kRecvFailPause = 1.0;
constexpr double kNoReplyGiveUpPause = 1.2;
constexpr double kCheckFailPause = 0.1;

int64_t DLDManage::MsgProcess(platform::SerialPort& ser, ProtocolCmd& cmd, ProtocolRsp& rsp, ProtocolInfo& info) {
  auto c = ch();
  const bool tr = Trace().TraceCmdFlag != 0;
  if (tr) {
    c->log("MsgProcess Start      \t\t\t******");
    cmd.DumpFix();
    c->log("MsgProcess Sending  \t\t\t******");
  }
  constexpr int MaxErrCount = 4;
  int ErrCount = 0, RspNoCount = 0;
  int64_t ret = 0;
  while (true) {
    ret = 0;
    if (ErrCount > MaxErrCount) {
      ret = tessary::MsgMaxCntErr;
      c->logError(fmt("MsgProcess: RecvRsp Ret=0x%x, exceed MaxErrCount=%d ", ret, MaxErrCount));
      break;
    }
    rsp.Reset();
    ser.flushInput();
    cmd.ErrCount = ErrCount;
    cmd.UpdateSequece(info);
    cmd.Send(ser);
    if (cmd.Command == DisconnectCmd) cmd.Send(ser);
    ret = rsp.RecvRsp(ser, cmd);
    if (ret != 0) {
      ++ErrCount;
      support::sleep_s(kRecvFailPause);
      if (rsp.readfixlen == 0) {
        ++RspNoCount;
        if (RspNoCount >= 3) {
          c->logError(fmt("MsgProcess: RecvRsp RspNoCount %d, return ", RspNoCount));
          support::sleep_s(kNoReplyGiveUpPause);
          break;
        }
      }
      c->logError(fmt("MsgProcess: RecvRsp Ret=0x%x", ret));
      continue;
    }
    ret = rsp.CheckRsp(cmd);
    if (ser.step == 1 && cmd.Command == DoneCmd && ret == tessary::CommandIDError) {
      if (rsp.CheckDoneCmdRsp(cmd) == 0) {
        // The agent answers Done in the loader protocol's pair: accepted.
        c->log("MsgProcess: CheckRsp Receive LPC Done Rsp");
        ret = 0;
        break;
      }
      ++ErrCount;
      c->logError(fmt("MsgProcess: CheckRsp Ret=0x%x", ret));
      continue;
    }
    if (ret != 0) {
      ++ErrCount;
      if (ret == NACK && rsp.NackErrorCode != tessary::CrcCheckError && rsp.NackErrorCode != tessary::CommandIDError &&
          rsp.NackErrorCode != tessary::LenCrcCheckError) {
        c->logError(fmt("MsgProcess: CheckRsp Ret=0x%x, Errorcdoe = 0x%x", ret, rsp.NackErrorCode));
        break;
      }
      c->logError(fmt("MsgProcess: CheckRsp Ret=0x%x", ret));
      support::sleep_s(kCheckFailPause);
      continue;
    }
    const Bytes& d = rsp.Data ? *rsp.Data : Bytes();
    switch (rsp.Command) {
      case GetVersionCmd: info.Version = d; break;
      case SelImageCmd: info.CurImageId = support::load_u32(d.data()); break;
      case DataHeadCmd:
      case DldReadMemCmd:
        if (d.size() < 4) {
          c->logError(fmt("MsgProcess: Cmd 0x%x rsp data len %d < 4", rsp.Command, d.size()));
          ret = tessary::RspDataLenErr;
          break;
        }
        if (rsp.Command == DataHeadCmd)
          info.BufferLen = support::load_u32(d.data());
        else
          info.ReadBackData = support::load_u32(d.data());
        break;
      default: break;
    }
    break;
  }
  if (rsp.Command == DownloadDataCmd)
    info.CurDownCmdSequence = (info.CurDownCmdSequence + 1) & 0xFF;
  else
    info.CurOtherCmdSequence = (info.CurOtherCmdSequence + 1) & 0xFF;
  if (tr) c->log("MsgProcess End      \t\t\t******");
  return ret;
}

// One exchange; a failed one is dumped.
int64_t DLDManage::MsgProcessDumped(platform::SerialPort& ser, ProtocolCmd& cmd, ProtocolRsp& rsp, ProtocolInfo& info) {
  const int64_t ret = MsgProcess(ser, cmd, rsp, info);
  if (ret != 0) DumpAll(ModName, ser, cmd, rsp, info);
  return ret;
}

}  // namespace download
