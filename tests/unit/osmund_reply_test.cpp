// Loader reply reception, validation and the engine's retry rules, with the
// agent's side played by the test on the master end of a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/tessary.h"
#include "loader/lpc_frames.h"
#include "loader/lpc_manage.h"
#include "loader/lpc_trace.h"
#include "platform/serial_port.h"
#include "support/frame_check.h"
#include "support/hex.h"

using namespace osmund;
using support::Bytes;

namespace {

struct Line : LpcLine {
  std::string name = "Thread0";
  const std::string& GetModName() const override { return name; }
  int64_t ChkBl1SecDldCfgSup() const override { return 0; }
  int64_t ChkBl1SecDldLastNegoSuc() const override { return 0; }
  int64_t ChkBl1LastNegoRspSecMd() const override { return 0; }
  int64_t GetDetectPara() const override { return 0; }
  std::optional<int64_t> CommandLineId() const override { return 0; }
  std::string CommandPort() const override { return {}; }
  platform::SerialPort* CommandSer() const override { return nullptr; }
};

Bytes reply(int cmd, int seq, int status, const Bytes& data, int len_byte = -1, bool good_crc = true,
            int cid = LPC_ORG_CIDV, int ncid = LPC_ORG_NCIDV) {
  Bytes out{static_cast<uint8_t>(cmd), static_cast<uint8_t>(seq), static_cast<uint8_t>(cid),
            static_cast<uint8_t>(ncid), static_cast<uint8_t>(status),
            static_cast<uint8_t>(len_byte >= 0 ? len_byte : static_cast<int>(data.size()))};
  out.reserve(out.size() + data.size() + 4);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t crc = support::crc32(out) ^ (good_crc ? 0 : 1);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return out;
}

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    // A wait long enough for a loaded machine, where the agent's thread may
    // be off the processor for a while.
    port_ = std::make_unique<platform::SerialPort>(ptsname(master_), 115200, 2.0);
    SetTraceInfo("0", std::nullopt);
  }
  void TearDown() override {
    if (writer_.joinable()) writer_.join();
    port_.reset();
    close(master_);
  }
  // Written from a thread of its own: a large reply fills the terminal's buffer
  // until the host reads it.
  void agent_sends(const Bytes& b) {
    if (writer_.joinable()) writer_.join();
    writer_ = std::thread([this, b] {
      size_t off = 0;
      while (off < b.size()) {
        const ssize_t n = write(master_, b.data() + off, b.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    });
  }
  // As an agent does: waits for the host's request (a data-less frame of
  // kRequestLen bytes), then answers. The engine drops input before it sends,
  // so an answer written earlier would be lost.
  void agent_answers(const Bytes& b) {
    if (writer_.joinable()) writer_.join();
    writer_ = std::thread([this, b] {
      Bytes req(kRequestLen);
      size_t got = 0;
      while (got < req.size()) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        const ssize_t n = read(master_, req.data() + got, req.size() - got);
        if (n > 0) got += static_cast<size_t>(n);
      }
      answered_ += got;
      write(master_, b.data(), b.size());
    });
  }
  size_t frames_sent() {
    if (writer_.joinable()) writer_.join();
    // Counts request frames by their head (all requests here carry no data).
    Bytes buf(4096);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    ssize_t n = read(master_, buf.data(), buf.size());
    const size_t sent = answered_ + (n > 0 ? static_cast<size_t>(n) : 0);
    answered_ = 0;
    return sent / kRequestLen;
  }

  static constexpr size_t kRequestLen = 12;
  size_t answered_ = 0;

  int master_ = -1;
  std::thread writer_;
  std::unique_ptr<platform::SerialPort> port_;
  Line line_;
  LPCManage mgr_{line_};
};

}  // namespace

TEST_F(Pty, ReceptionLengthRules) {
  LPCCmd cmd(mgr_);
  cmd.Reset();
  cmd.SetCommand(LpcMemRead);
  LPCRsp rsp(mgr_.ModName);

  // A length byte of 0xFA means 250 bytes for an ordinary command.
  rsp.Reset();
  agent_sends(reply(LpcMemRead, 0, 0, Bytes(250, 7)));
  EXPECT_EQ(rsp.RecvRsp(*port_, cmd), 0);
  EXPECT_EQ(rsp.Data->size(), 250u);
  EXPECT_EQ(rsp.CheckRsp(cmd), 0);

  // Three head bytes only.
  rsp.Reset();
  agent_sends(Bytes{0x21, 0, 0x4C});
  EXPECT_EQ(rsp.RecvRsp(*port_, cmd), tessary::UartReadWriteTimeOutErr);
  EXPECT_EQ(rsp.readfixlen, 3);
  EXPECT_EQ(rsp.Command, 0);

  // A block read answers 64 KiB behind the 0xFA marker; another marker is refused.
  LPCCmd blk(mgr_);
  blk.Reset();
  blk.SetCommand(LpcFlhBlkRead);
  rsp.Reset();
  port_->set_timeout(2.0);
  agent_sends(reply(LpcFlhBlkRead, 0, 0, Bytes(0x10000, 0xA5), 0xFA));
  EXPECT_EQ(rsp.RecvRsp(*port_, blk), 0);
  EXPECT_EQ(rsp.Lenth, 0xFA);
  EXPECT_EQ(rsp.Data->size(), 0x10000u);
  EXPECT_EQ(rsp.CheckRsp(blk), 0);
  rsp.Reset();
  agent_sends(reply(LpcFlhBlkRead, 0, 0, Bytes(16, 0)));
  EXPECT_EQ(rsp.RecvRsp(*port_, blk), tessary::CmdParaError);
  port_->flushInput();
  rsp.Reset();
  agent_sends(reply(LpcFlhBlkRead, 0, NACK, Bytes{0x3E, 0, 0, 0}));
  EXPECT_EQ(rsp.RecvRsp(*port_, blk), 0);
  EXPECT_EQ(rsp.CheckRsp(blk), NACK);
  EXPECT_EQ(rsp.NackErrorCode, 0x3Eu);

  // Reset replies: a length byte outside 4..8 is corrected from what is waiting.
  LPCCmd rst(mgr_);
  rst.Reset();
  rst.SetCommand(LpcSysReset);
  struct Case {
    int len_byte;
    size_t data;
    size_t want;
  };
  for (const Case& c : {Case{9, 8, 8}, Case{0x20, 4, 4}, Case{3, 8, 8}, Case{3, 4, 4}, Case{6, 6, 6}}) {
    rsp.Reset();
    agent_sends(reply(LpcSysReset, 0, 0, Bytes(c.data, 0x5A), c.len_byte));
    EXPECT_EQ(rsp.RecvRsp(*port_, rst), 0) << c.len_byte;
    EXPECT_EQ(rsp.Data->size(), c.want) << c.len_byte;
    EXPECT_EQ(rsp.Lenth, c.len_byte);
    port_->flushInput();
  }
}

TEST_F(Pty, ValidationOrder) {
  LPCCmd cmd(mgr_);
  cmd.Reset();
  cmd.SetCommand(LpcGetBurnStatus);
  cmd.Sequence = 3;
  struct Case {
    Bytes frame;
    int64_t want;
  };
  const Case cases[] = {
      {reply(LpcGetBurnStatus, 3, 0, Bytes(4, 1)), 0},
      {reply(LpcGetBurnStatus, 3, 0, Bytes(8, 1)), tessary::RspDataLenErr},
      {reply(LpcGetBurnStatus, 3, NACK, Bytes{0x9B, 0, 0, 0}, -1, false), tessary::CrcCheckError},
      {reply(LpcGetBurnStatus, 4, NACK, Bytes{0x9B, 0, 0, 0}), tessary::SequenceCheckError},
      {reply(LpcMemRead, 3, 0, Bytes(4, 1)), tessary::CommandMissMatchErr},
      {reply(LpcGetBurnStatus, 3, 0, Bytes(4, 1), -1, true, 0x4D, 0xB3), tessary::CommandIDError},
      {reply(LpcGetBurnStatus, 3, NACK, Bytes{1, 2}), NACK},
  };
  for (const auto& c : cases) {
    LPCRsp rsp(mgr_.ModName);
    rsp.Reset();
    agent_sends(c.frame);
    ASSERT_EQ(rsp.RecvRsp(*port_, cmd), 0);
    EXPECT_EQ(rsp.CheckRsp(cmd), c.want) << support::to_hex(c.frame);
    EXPECT_EQ(rsp.NackErrorCode, 0u);
  }

  // A reset reply with a bad check word still counts when it looks like the acknowledgement.
  LPCCmd rst(mgr_);
  rst.Reset();
  rst.SetCommand(LpcSysReset);
  Bytes ack(8);
  support::store_u32(ack.data(), LpcResetAckWord);
  support::store_u32(ack.data() + 4, LpcResetAckWord);
  Bytes one_pair(8, 0);
  one_pair[6] = ack[6];
  one_pair[7] = ack[7];
  const Case resets[] = {
      {reply(LpcSysReset, 0, 0, Bytes(8, 0), -1, false), 0},                          // own pair, 8 bytes
      {reply(LpcSysReset, 0, 0, one_pair, -1, false, 0x11, 0x22), 0},                 // one aligned pair
      {reply(LpcSysReset, 0, 0, Bytes(8, 0), -1, false, 0x11, 0x22), tessary::CrcCheckError},
  };
  for (const auto& c : resets) {
    LPCRsp rsp(mgr_.ModName);
    rsp.Reset();
    agent_sends(c.frame);
    ASSERT_EQ(rsp.RecvRsp(*port_, rst), 0);
    EXPECT_EQ(rsp.CheckRsp(rst), c.want);
  }
}

TEST_F(Pty, EngineSequenceAndBurnStatus) {
  LPCCmd cmd(mgr_);
  LPCRsp rsp(mgr_.ModName);
  LPCInfo info(mgr_.ModName);
  cmd.Reset();
  rsp.Reset();
  info.Reset();
  info.CurCmdSequence = 255;
  cmd.SetCommand(LpcGetBurnStatus);
  agent_answers(reply(LpcGetBurnStatus, 255, 0, Bytes{1, 2, 0, 0}));
  EXPECT_EQ(mgr_.MsgProcess(*port_, cmd, rsp, info), 0);
  EXPECT_EQ(info.DldStatus, 0x201u);
  EXPECT_EQ(info.CurCmdSequence, 0);
  EXPECT_EQ(frames_sent(), 1u);

  // A refusal that is no transmission error ends the exchange after one frame.
  LPCCmd c2(mgr_);
  c2.Reset();
  c2.SetCommand(LpcGetBurnStatus);
  rsp.Reset();
  agent_answers(reply(LpcGetBurnStatus, 0, NACK, Bytes{0x42, 0, 0, 0}));
  EXPECT_EQ(mgr_.MsgProcess(*port_, c2, rsp, info), NACK);
  EXPECT_EQ(rsp.NackErrorCode, 0x42u);
  EXPECT_EQ(info.DldStatus, 0x201u);
  EXPECT_EQ(info.CurCmdSequence, 1);

  // No command-id pair: nothing is sent and the sequence still advances.
  LPCCmd none(mgr_);
  none.Reset();
  EXPECT_EQ(mgr_.MsgProcess(*port_, none, rsp, info), tessary::LPCmdRealCIDNotSetErr);
  EXPECT_EQ(info.CurCmdSequence, 2);
}

TEST_F(Pty, PacedSendingWritesTheWholeFrame) {
  LPCCmd cmd(mgr_);
  cmd.Reset();
  cmd.SetCommand(LpcMemRead);
  cmd.SetData(Bytes(5, 0x11));  // a 17-byte frame: 8 + 8 + 1
  const Bytes frame = cmd.CmdBytes();
  const auto t0 = std::chrono::steady_clock::now();
  cmd.SendCmdDelay(*port_);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  Bytes got(64);
  const ssize_t n = read(master_, got.data(), got.size());
  ASSERT_EQ(n, 17);
  got.resize(17);
  EXPECT_EQ(got, frame);
}
