// One request/reply exchange with the boot ROM or the agent, with its retries.
#include "download/dld_manage.h"

#include "common/tessary.h"
#include "download/download_const.h"
#include "download/exchange_engine.h"
#include "support/pytext.h"

namespace download {

using support::Bytes;
using support::py::fmt;

namespace {

// The boot ROM's pacing: every pause and limit of the engine's defaults.
const ExchangePolicy kDldPolicy{};

// The three records of one exchange of the download protocol.
class DldRound : public RoundRecords<ProtocolCmd, ProtocolRsp, ProtocolInfo> {
 public:
  using RoundRecords::RoundRecords;

  void send() {
    cmd_.UpdateSequece(info_);
    cmd_.Send(ser_);
    if (cmd_.Command == DisconnectCmd) cmd_.Send(ser_);
  }
  // The agent may answer Done in the loader protocol's pair.
  int other_pair_reply(int64_t ret) const {
    if (ser_.step != 1 || cmd_.Command != DoneCmd || ret != tessary::CommandIDError) return -1;
    return rsp_.CheckDoneCmdRsp(cmd_) == 0 ? 1 : 0;
  }
  int64_t take() {
    const Bytes& d = rsp_.Data ? *rsp_.Data : Bytes();
    switch (rsp_.Command) {
      case GetVersionCmd: info_.Version = d; break;
      case SelImageCmd: info_.CurImageId = support::load_u32(d.data()); break;
      case DataHeadCmd:
      case DldReadMemCmd:
        if (d.size() < 4) {
          ch_.logError(fmt("MsgProcess: Cmd 0x%x rsp data len %d < 4", rsp_.Command, d.size()));
          return tessary::RspDataLenErr;
        }
        if (rsp_.Command == DataHeadCmd)
          info_.BufferLen = support::load_u32(d.data());
        else
          info_.ReadBackData = support::load_u32(d.data());
        break;
      default: break;
    }
    return 0;
  }
  void advance() {
    if (rsp_.Command == DownloadDataCmd)
      info_.CurDownCmdSequence = (info_.CurDownCmdSequence + 1) & 0xFF;
    else
      info_.CurOtherCmdSequence = (info_.CurOtherCmdSequence + 1) & 0xFF;
  }
};

}  // namespace

int64_t DLDManage::MsgProcess(platform::SerialPort& ser, ProtocolCmd& cmd, ProtocolRsp& rsp, ProtocolInfo& info) {
  auto c = ch();
  DldRound round(ser, cmd, rsp, info, *c);
  return RunExchange(kDldPolicy, round, *c, Trace().TraceCmdFlag != 0);
}

// One exchange; a failed one is dumped.
int64_t DLDManage::MsgProcessDumped(platform::SerialPort& ser, ProtocolCmd& cmd, ProtocolRsp& rsp, ProtocolInfo& info) {
  const int64_t ret = MsgProcess(ser, cmd, rsp, info);
  if (ret != 0) DumpAll(ModName, ser, cmd, rsp, info);
  return ret;
}

}  // namespace download
