// Replies of both protocols: the first byte picks the command a reply
// answers, the rest is the reply as it comes off the link (fixed part, data,
// check value), then the reply-data decoders. The loader's replies go through
// its own receiver, reading from a stand-in for the port.
#include <algorithm>
#include <array>
#include <span>

#include "download/download_const.h"
#include "download/protocol.h"
#include "fuzz/fuzz_util.h"
#include "loader/lpc_cells.h"
#include "loader/lpc_frames.h"
#include "platform/serial_port.h"

namespace {

struct Parent : osmund::LpcCmdParent {
  std::string name = "Thread0";
  const std::string& GetModName() const override { return name; }
  int64_t ChkBl1SecDldCfgSup() const override { return 0; }
  int64_t ChkBl1SecDldLastNegoSuc() const override { return 0; }
  int64_t ChkBl1LastNegoRspSecMd() const override { return 0; }
  int64_t GetBl1SecCIDV() const override { return 0; }
  int64_t GetBl1SecNCIDV() const override { return 0; }
};

constexpr std::array<int, 14> kLpcCmds{osmund::LpcFlashErase, osmund::LpcMemRead,         osmund::LpcMemWrite,
                                       osmund::LpcFlhBlkRead,  osmund::LpcEFuseRead,       osmund::LpcEFuseBurn,
                                       osmund::LpcEFuseRawBitsRead, osmund::LpcEFuseRawBitsBurn, osmund::LpcBurnOne,
                                       osmund::LpcGetBurnStatus, osmund::LpcKeepAlive,    osmund::LpcSysReset,
                                       osmund::LpcBl1SecDldCtxNego, osmund::LpcTransExtendCmd};
constexpr std::array<uint8_t, 11> kDldCmds{download::GetVersionCmd,   download::SelImageCmd,  download::VerifyImageCmd,
                                           download::DataHeadCmd,     download::DownloadDataCmd, download::DoneCmd,
                                           download::DisconnectCmd,   download::DldAssMemAddrCmd, download::DldWriteMemCmd,
                                           download::DldReadMemCmd,   download::BRExtQICmd};

// Yields the input's bytes as a port whose sender has gone quiet.
class InputPort : public platform::ByteSource {
 public:
  explicit InputPort(std::span<const uint8_t> in) : in_(in) {}
  support::Bytes read(size_t n) override {
    const auto part = in_.first(std::min(n, in_.size()));
    in_ = in_.subspan(part.size());
    return support::Bytes(part.begin(), part.end());
  }
  size_t in_waiting() const override { return in_.size(); }
  void settle(double) override {}

 private:
  std::span<const uint8_t> in_;
};

// Splits a reply as the boot ROM's receiver does; false when the stream ends early.
bool split(std::span<const uint8_t> in, std::span<const uint8_t>& fix, std::span<const uint8_t>& data,
           std::span<const uint8_t>& fcs) {
  if (in.size() < 6) return false;
  fix = in.first(6);
  const size_t len = fix[5];
  if (in.size() < 6 + len + 4) return false;
  data = in.subspan(6, len);
  fcs = in.subspan(6 + len, 4);
  return true;
}

void loader_reply(uint8_t pick, std::span<const uint8_t> in) {
  static Parent parent;
  osmund::LPCCmd cmd(parent);
  cmd.Command = kLpcCmds[pick % kLpcCmds.size()];
  cmd.Sequence = pick >> 4;
  InputPort port(in);
  osmund::LPCRsp rsp("Thread0");
  if (rsp.RecvRsp(port, cmd) != 0) return;
  const support::Bytes& data = *rsp.Data;
  // A flash block read's length byte stands for a whole block.
  if (cmd.Command == osmund::LpcFlhBlkRead && rsp.Status == 0 && data.size() != osmund::MaxRspFlhBlkRdDataLen)
    __builtin_trap();
  (void)rsp.CheckRsp(cmd);
  (void)rsp.RspBytes();
  osmund::LPCSecDldNegoRspCell nego("Thread0");
  nego.from_bytes(data);
  osmund::PeerSecDldMgrData peer("Thread0");
  peer.from_bytes(data);
}

void rom_reply(uint8_t pick, std::span<const uint8_t> in) {
  download::ProtocolCmd cmd("Thread0");
  cmd.Command = kDldCmds[pick % kDldCmds.size()];
  cmd.Sequence = pick >> 4;
  std::span<const uint8_t> fix, data, fcs;
  if (!split(in, fix, data, fcs)) return;
  download::ProtocolRsp rsp("Thread0");
  rsp.UnpackFix(support::Bytes(fix.begin(), fix.end()));
  rsp.UnpackData(support::Bytes(data.begin(), data.end()));
  rsp.UnpackFCS(support::Bytes(fcs.begin(), fcs.end()));
  (void)rsp.CheckRsp(cmd);
  (void)rsp.CheckDoneCmdRsp(cmd);
  (void)rsp.RspBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::scratch();
  if (size < 1) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  if (data[0] & 1) loader_reply(data[0] >> 1, in);
  else rom_reply(data[0] >> 1, in);
  return 0;
}
