// Boot-ROM request and reply frames, the extended-query records and the
// per-image download state, against the byte examples of the protocol and
// frames built independently with Python's struct, zlib and crcmod.
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/tessary.h"
#include "args/args.h"
#include "args/trans_para.h"
#include "download/dld_manage.h"
#include "download/download_const.h"
#include "download/download_trace.h"
#include "helpers/host_python.h"
#include "support/hex.h"
#include "support/pytext.h"

using namespace download;
using support::Bytes;
using support::from_hex;
using support::to_hex;

namespace {

// The length is given apart from the data, so a case can claim more than it carries. Data is hex,
// and nullopt means the field is left unset, unlike an empty string.
struct CmdCase {
  int step;
  uint8_t command, sequence;
  uint64_t lenth;
  std::optional<std::string> data;
};

// Other tests pick cases by position (0, 1, 4, 5 and the last), so new ones must not shift these.
// The length (1 << 24) + 5 does not fit the 24-bit field of the agent step and must go out as 5.
const std::vector<CmdCase> kCmdCases = {
    {0, GetVersionCmd, 0, 0, std::nullopt},
    {0, DownloadDataCmd, 5, 3, "010203"},
    {0, DownloadDataCmd, 1, 2, "ffffffff"},
    {0, BRExtQICmd, 0, 4, "01000200"},
    {1, GetVersionCmd, 0, 0, std::nullopt},
    {1, DownloadDataCmd, 9, 16, "000102030405060708090a0b0c0d0e0f"},
    {1, DataHeadCmd, 0, (1ull << 24) + 5, "05000001"},
    {1, DoneCmd, 0, 0, ""},
};

Bytes build(ProtocolCmd& cmd, const CmdCase& c) {
  platform::SerialPort ser;
  ser.step = c.step;
  // The command object is reused between cases, so it is cleared before its fields are set.
  // ErrCount has to survive this Reset, since the test-mode cases set it before calling build.
  cmd.Reset();
  cmd.Command = c.command;
  cmd.Sequence = c.sequence;
  cmd.Lenth = c.lenth;
  if (c.data) cmd.Data = from_hex(*c.data);
  // The step is set on the command as well as on the port, so both agree on which frame form to
  // build.
  cmd.step = c.step;
  return cmd.CmdBytes(ser);
}

TEST(ProtocolCmd, FramesMatchIndependentlyBuiltOnes) {
  // the boot-ROM step: plain length, an additive sum only after data frames;
  // the agent step: guarded length word, CRC-32 with the CRC-8 byte as 0
  std::string script =
      "import struct, zlib, crcmod\n"
      "c8 = crcmod.mkCrcFun(0x131, initCrc=0, rev=True, xorOut=0)\n"
      "def frame(step, cmd, seq, n, data):\n"
      "  head = struct.pack('<BBBB', cmd, seq, 0xCD, 0x32)\n"
      "  if step == 0:\n"
      "    f = head + struct.pack('<I', n) + data\n"
      "    return f + (struct.pack('<I', sum(f) & 0xFFFFFFFF) if cmd == 0x32 else b'')\n"
      "  l = struct.pack('<I', n & 0xFFFFFF)[:3]\n"
      "  f = head + l + bytes([c8(l)]) + data\n"
      "  return f + struct.pack('<I', zlib.crc32(head + l + b'\\0' + data))\n";
  // Unset data is passed to Python as an empty string, since both must give the same frame.
  for (auto& c : kCmdCases)
    script += support::py::fmt("print(frame(%d, %d, %d, %d, bytes.fromhex('%s')).hex())\n", c.step, c.command,
                               c.sequence, c.lenth, c.data.value_or(""));
  auto lines = testing_host::run_python_lines(script);
  // Stops the test if a line is missing, because the loop below indexes lines by case number.
  ASSERT_EQ(lines.size(), kCmdCases.size());
  ProtocolCmd cmd("t");
  for (size_t i = 0; i < kCmdCases.size(); ++i) EXPECT_EQ(to_hex(build(cmd, kCmdCases[i])), lines[i]) << i;
}

TEST(ProtocolCmd, ByteExamples) {
  ProtocolCmd cmd("t");
  EXPECT_EQ(to_hex(build(cmd, kCmdCases[0])), "2000cd3200000000");
  // The sum is kept even though this frame does not carry it: 0x20 + 0xCD + 0x32 = 0x11F. The data
  // frame below does append its own, 0x13F, low byte first.
  EXPECT_EQ(cmd.FCS, 0x11Fu);
  EXPECT_EQ(to_hex(build(cmd, kCmdCases[1])), "3205cd3203000000010203" "3f010000");
  // no data and empty data give the same frame
  CmdCase none{1, DoneCmd, 0, 0, std::nullopt};
  EXPECT_EQ(build(cmd, none), build(cmd, kCmdCases.back()));
  // only data frames take the running sequence
  ProtocolInfo info("t");
  info.Reset();
  // With the running sequence at 7 the image selection must keep 0, while the data frame takes the
  // 7.
  info.CurDownCmdSequence = 7;
  cmd.Reset();
  cmd.Command = SelImageCmd;
  cmd.UpdateSequece(info);
  EXPECT_EQ(cmd.Sequence, 0);
  cmd.Command = DownloadDataCmd;
  cmd.UpdateSequece(info);
  EXPECT_EQ(cmd.Sequence, 7);
}

TEST(ProtocolCmd, TestModeHooksOnlyOnTheAgentStep) {
  // The magic string switches the test mode on. It is held outside the command object, so it also
  // affects commands created later, until it is cleared at the end of this test.
  SetTraceInfo("0", std::string(tessary::TestProtocolMagic));
  ProtocolCmd cmd("t");
  CmdCase data16 = kCmdCases[5];
  struct Want {
    int err;
    size_t len;
    std::string check;
  };
  // ErrCount picks the damage on a 16-byte data frame, which is 8 + 16 + 4 = 28 bytes when whole.
  // At 0 the id byte becomes 0xFF, at 1 the length check byte becomes 0xAA and the data is dropped
  // (8 + 4 = 12), at 2 the CRC is replaced, and from 3 the frame is left intact.
  for (const Want& w : {Want{0, 28, "cid"}, Want{1, 12, "lencrc"}, Want{2, 28, "fcs"}, Want{3, 28, "ok"}}) {
    cmd.ErrCount = w.err;
    Bytes f = build(cmd, data16);
    ASSERT_EQ(f.size(), w.len) << w.err;
    Bytes body(f.begin(), f.end() - 4);
    uint32_t fcs = support::load_u32(f.data() + f.size() - 4);
    if (w.check == "fcs") {
      EXPECT_EQ(fcs, 0xFFEEDDCCu);
    } else {
      // The CRC is taken over the frame as damaged, so the wrong id or length check byte is the
      // one thing a receiver can object to.
      EXPECT_EQ(fcs, support::crc32_without_crc8(body));
    }
    if (w.check == "cid") {
      EXPECT_EQ(f[2], 0xFF);
    }
    if (w.check == "lencrc") {
      EXPECT_EQ(f[7], 0xAA);
    }
  }
  // other requests are clean from the third attempt; the boot-ROM step never changes
  cmd.ErrCount = 2;
  Bytes clean = build(cmd, kCmdCases[4]);
  // This request has no data, so the CRC follows the eight header bytes directly.
  EXPECT_EQ(support::load_u32(clean.data() + 8), support::crc32_without_crc8(Bytes(clean.begin(), clean.begin() + 8)));
  cmd.ErrCount = 0;
  EXPECT_EQ(to_hex(build(cmd, kCmdCases[0])), "2000cd3200000000");
  // Left on, the mode would damage the agent-step frames that later tests build.
  SetTraceInfo("0", std::nullopt);
  EXPECT_FALSE(TestModeOn());
}

// Fills in a reply as if it had been read from a port. The length is taken from the data and cut
// to one byte, so data must stay below 256 bytes for the two to agree. A test of the agent step
// sets step and FCS itself.
ProtocolRsp reply(uint8_t command, uint8_t seq, uint8_t status, const std::string& data, uint8_t cid = CIDV,
                  uint8_t ncid = NCIDV) {
  ProtocolRsp r("t");
  r.Reset();
  r.Command = command;
  r.Sequence = seq;
  r.CID = cid;
  r.NCID = ncid;
  r.Status = status;
  r.Data = from_hex(data);
  r.Lenth = static_cast<uint8_t>(r.Data->size());
  return r;
}

TEST(ProtocolRsp, ChecksInOrder) {
  ProtocolCmd ver("t"), dat("t"), done("t");
  ver.Reset();
  ver.Command = GetVersionCmd;
  dat.Reset();
  dat.Command = DownloadDataCmd;
  // The reply to a data frame must carry the next sequence number in eight bits, so after 255 the
  // reply with 0 is accepted and the one with 255 refused. Other commands expect their own number
  // back.
  dat.Sequence = 255;
  done.Reset();
  done.Command = DoneCmd;
  const std::string v12 = "000003030300000000000000";
  struct Case {
    ProtocolRsp rsp;
    const ProtocolCmd* cmd;
    int64_t want;
  };
  // A version reply needs exactly 12 data bytes: 13 and 8 are both refused. A refusal returns its
  // NACK status as the result and is not held to that length. The loader's id pair on a Done reply
  // fails the ordinary check and is accepted by CheckDoneCmdRsp alone.
  std::vector<Case> cases = {
      {reply(GetVersionCmd, 0, 0, v12), &ver, 0},
      {reply(SelImageCmd, 0, 0, v12), &ver, tessary::CommandMissMatchErr},
      {reply(GetVersionCmd, 1, 0, v12), &ver, tessary::SequenceCheckError},
      {reply(DownloadDataCmd, 0, 0, ""), &dat, 0},
      {reply(DownloadDataCmd, 255, 0, ""), &dat, tessary::SequenceCheckError},
      {reply(GetVersionCmd, 0, 0, v12, 0xCD, 0x33), &ver, tessary::CommandIDError},
      {reply(GetVersionCmd, 0, 0, v12 + "00"), &ver, tessary::RspDataLenErr},
      {reply(BRExtQICmd, 0, 0, std::string(80, '0')), nullptr, 0},
      {reply(GetVersionCmd, 0, NACK, "9a000000"), &ver, NACK},
      {reply(GetVersionCmd, 0, 0, "0000030303000000"), &ver, tessary::RspDataLenErr},
      {reply(DoneCmd, 0, 0, "", LPCCIDV, LPCNCIDV), &done, tessary::CommandIDError},
  };
  ProtocolCmd ext("t");
  ext.Reset();
  ext.Command = BRExtQICmd;
  // A null command in a row stands for the extended query, which is built after the table.
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].rsp.CheckRsp(cases[i].cmd ? *cases[i].cmd : ext), cases[i].want) << i;
  // Row 8 is the refused version request; its data 9a 00 00 00 is read low byte first as 0x9A.
  EXPECT_EQ(cases[8].rsp.NackErrorCode, 0x9Au);
  EXPECT_EQ(cases.back().rsp.CheckDoneCmdRsp(done), 0);
  EXPECT_EQ(cases[0].rsp.CheckDoneCmdRsp(done), tessary::CommandMissMatchErr);
  // the loader's pair on a refused Done, or on one of a bad length, is no success
  EXPECT_EQ(reply(DoneCmd, 0, NACK, "02000000", LPCCIDV, LPCNCIDV).CheckDoneCmdRsp(done), tessary::CommandIDError);
  // 26 hex digits are 13 bytes, where a Done reply should have none.
  EXPECT_EQ(reply(DoneCmd, 0, 0, std::string(26, '0'), LPCCIDV, LPCNCIDV).CheckDoneCmdRsp(done),
            tessary::CommandIDError);
  // the agent step checks the CRC-32 first
  ProtocolRsp bad = reply(SelImageCmd, 0, 0, "");
  bad.step = 1;
  // The command does not match either, so getting the CRC error shows which of the two checks runs
  // first.
  bad.FCS = 1;
  EXPECT_EQ(bad.CheckRsp(ver), tessary::CrcCheckError);
}

TEST(ProtocolRsp, ReadsFromThePort) {
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The port opens the slave end of a pseudo-terminal, and the test plays the device by writing to
  // the master end. The short 0.1 timeout keeps the cases that run out of bytes quick.
  platform::SerialPort ser(name, 115200, 0.1);
  ProtocolCmd cmd("t");
  cmd.Reset();
  cmd.Command = GetVersionCmd;
  ProtocolRsp rsp("t");
  auto send = [&](const std::string& hex) {
    Bytes b = from_hex(hex);
    ASSERT_EQ(::write(master, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  };
  Bytes reset(4);
  support::store_u32(reset.data(), GlobalResetWord);
  send(to_hex(reset));
  rsp.Reset();
  // The reset word is recognised after its four bytes, fewer than the six of a full reply head, so
  // the call reports a break and does not wait for the remainder.
  EXPECT_EQ(rsp.RecvRsp(ser, cmd), tessary::DownloadBreakError);
  EXPECT_EQ(rsp.readfixlen, 4);
  rsp.Reset();
  EXPECT_EQ(rsp.RecvRsp(ser, cmd), tessary::UartReadWriteTimeOutErr);
  EXPECT_EQ(rsp.readfixlen, 0);
  // The head ends with length 0, so the reply is complete after six bytes and the two ff bytes
  // stay unread.
  send("2000cd320000" "ffff");
  rsp.Reset();
  EXPECT_EQ(rsp.RecvRsp(ser, cmd), 0);
  EXPECT_EQ(to_hex(rsp.RspBytes()), "2000cd320000");
  // Drops those two bytes; they would otherwise be taken as the start of the next reply.
  ser.flushInput();
  ser.step = 1;
  // The length byte is 2, so ab cd counts as data and the CRC that the agent step waits for does
  // not arrive.
  send("2000cd320002abcd");  // data, then a CRC cut short
  rsp.Reset();
  EXPECT_EQ(rsp.RecvRsp(ser, cmd), tessary::UartReadWriteTimeOutErr);
  ::close(master);
  ::close(slave);
}

TEST(ExtQuery, CellsAndParsers) {
  BRExtQICmdDataCls cell;
  // Both values are cut to 16 bits and written low byte first: 0x12345 becomes 45 23 and 0x1FFFF
  // becomes ff ff.
  cell.AssCmdInfo(0x12345, 0x1FFFF);
  EXPECT_EQ(to_hex(cell.to_bytes()), "4523ffff");
  cell.AssCmdInfo(EQITestSetInfoCmd, EQI_TEST_DUMP_TRIM_IEI);
  EXPECT_EQ(to_hex(cell.to_bytes()), "02000010");
  cell.Reset();
  EXPECT_EQ(to_hex(cell.to_bytes()), "00000000");

  BREQISupListResultCls sup;
  // The record is a four-byte head, 16-bit ids and a closing 32-bit byte sum: 1 + 2 + 0x10 = 0x13.
  // The ids are 2 and 0x1000, and the 1 of the head is not one of them.
  sup.from_bytes(from_hex("010000000200001013000000"));
  EXPECT_EQ(sup.ChkIEIValid(2), 1);
  EXPECT_EQ(sup.ChkIEIValid(0x1000), 1);
  EXPECT_EQ(sup.ChkIEIValid(1), 0);
  // With a sum one too high the ids are still entered, but ChkIEIValid refuses them. The size of
  // SupDict alone therefore says nothing about a valid list.
  sup.from_bytes(from_hex("010000000200001014000000"));
  EXPECT_EQ(sup.ChkIEIValid(2), 0);
  EXPECT_EQ(sup.SupDict.size(), 2u);
  // Too short, odd length, another first element: the earlier list is
  // forgotten and nothing is entered.
  for (const char* bad : {"01000000010000", "010000000100000000", "020000000100000003000000"}) {
    // A good list comes first each time, so that an empty result proves the old entries were
    // cleared.
    sup.from_bytes(from_hex("010000000200001013000000"));
    ASSERT_EQ(sup.SupDict.size(), 2u);
    sup.from_bytes(from_hex(bad));
    EXPECT_EQ(sup.FCSValid, 0) << bad;
    EXPECT_TRUE(sup.SupDict.empty()) << bad;
    EXPECT_EQ(sup.ChkIEIValid(2), 0) << bad;
  }
  // The shortest valid record: a head and its sum, with no ids between them.
  sup.from_bytes(from_hex("0100000001000000"));
  EXPECT_EQ(sup.FCSValid, 1);

  Bytes el = from_hex("0200000001010300");
  for (int i = 0; i < 64; ++i) el.push_back(static_cast<uint8_t>(i + 1));
  Bytes sum(4);
  // The sum covers the eight head bytes and the 64 key bytes and is then appended, giving a record
  // of 76 bytes.
  support::store_u32(sum.data(), support::sum32(el));
  el.insert(el.end(), sum.begin(), sum.end());
  BREQISecFuseResultCls fuse;
  fuse.from_bytes(el);
  EXPECT_EQ(fuse.Valid(), 1);
  EXPECT_EQ(fuse.GetSecBootEn(), 1);
  EXPECT_EQ(fuse.GetSecDldEn(), 1);
  EXPECT_EQ(fuse.GetPubkeyStat(), 3);
  EXPECT_EQ(fuse.GetEcdsaPubkey(), Bytes(el.begin() + 8, el.begin() + 72));
  // One record for each reason to refuse: a missing byte, another element id, and a flipped bit in
  // the key that no longer fits the sum.
  Bytes shorter(el.begin(), el.end() - 1), wrong_id = el, wrong_sum = el;
  wrong_id[0] = 1;
  wrong_sum[20] ^= 1;
  for (const Bytes& b : {shorter, wrong_id, wrong_sum}) {
    fuse.from_bytes(b);
    EXPECT_EQ(fuse.Valid(), 0);
    // The key status still reads 3 after a refused record, so its value means nothing until
    // Valid() has been checked.
    EXPECT_EQ(fuse.GetPubkeyStat(), 3);
  }
}

// Stands in for a line: peer records the last peer type it was told, and detect is the answer that
// a test chooses in advance. The two id values are bitwise complements, 0x4C and 0xB3.
class FakeLine : public DldLine {
 public:
  std::string ModName() const override { return "fake"; }
  void SetBl1ConnPeerInstType(int64_t t) override { peer = t; }
  int64_t GetBl1LPCNonNegoCIDV() override { return 0x4C; }
  int64_t GetBl1LPCNonNegoNCIDV() override { return 0xB3; }
  int64_t GetDetectPara() override { return detect; }
  int64_t peer = -1, detect = 0;
};

// Identity is the object's own address, so two images of one type still count as different. The
// sizes fit together, 272 header bytes plus 728 of body making 1000, and only the type agentboot
// passes the secure-verify condition.
class FakeImage : public DldImage {
 public:
  explicit FakeImage(std::string t) : type(std::move(t)) {}
  const void* identity() const override { return this; }
  std::string imgtype() const override { return type; }
  int64_t size() const override { return 1000; }
  int64_t body_image_size() const override { return 728; }
  std::string bodypath() const override { return "C:\\img\\app.bin"; }
  std::shared_ptr<const support::JoinedBytes> data() const override {
    return std::make_shared<const support::JoinedBytes>(Bytes(1000), nullptr);
  }
  int64_t header_length() const override { return 272; }
  int64_t GetTotalSize() override { return 1000; }
  void ChkDbgFlxChocOnNoBind() override {}
  int64_t ChkAgHdForSecVerifyCond() override { return type == "agentboot"; }
  Bytes GetAgImgBodyHash() override { return Bytes(32, 1); }
  Bytes GetEcdsaSign() override { return Bytes(64, 2); }
  int64_t GetImgBodyDldDribLen() override { return 0; }
  std::string type;
};

TEST(DLDManage, ReSyncDetectionCycle) {
  FakeLine line;
  DLDManage m(line);
  auto a = std::make_shared<FakeImage>("agentboot"), b = std::make_shared<FakeImage>("bootloader");
  auto b2 = std::make_shared<FakeImage>("bootloader");
  m.SetDLDStart(*a);  // no record: nothing changes
  EXPECT_EQ(m.GetDLDStat(*a), nullptr);
  m.DLDStatInit(a);
  // No sync detection has been started yet, so the failure and its error value are recorded at
  // once.
  m.SetDLDFail(*a, 0x1234);
  EXPECT_EQ(m.GetDLDStat(*a)->dldstate, tessary::gdldfail);
  EXPECT_EQ(m.GetDLDStat(*a)->dlderrval, 0x1234);

  m.SetDLDSynDetStepStart();
  // The first image initialised after the detection starts is the one bound to it; b comes second
  // and is therefore handled as an ordinary download.
  m.DLDStatInit(a);
  m.DLDStatInit(b);
  m.SetDLDFail(*b, 7);  // not the bound image
  EXPECT_EQ(m.GetDLDStat(*b)->dldstate, tessary::gdldfail);
  m.SetDLDFail(*a, 0x1234);
  // For the bound image the failure is held back: the state says a sync is under way and the error
  // value stays 0 until the detection ends. SetDLDSynDetFail then writes 0x55 and finishes the
  // cycle.
  EXPECT_EQ(m.GetDLDStat(*a)->dldstate, tessary::gdldfailsyning);
  EXPECT_EQ(m.GetDLDStat(*a)->dlderrval, 0);
  m.SetDLDSynDetSuc(*b);  // not matched: warning only
  m.SetDLDSynDetFail(*a, 0x55);
  EXPECT_EQ(m.GetDLDStat(*a)->dldstate, tessary::gdldfailsynfail);
  EXPECT_EQ(m.GetDLDStat(*a)->dlderrval, 0x55);
  EXPECT_EQ(m.GetReSyncInfo().SynDetStep, SyncDetInfo::step_sync_finish);

  // a second descriptor of the same type is not the bound one
  m.SetDLDSynDetStepStart();
  m.DLDStatInit(b);
  m.SetDLDFail(*b2, 9);
  // Records are found by type, so b2 marks the record of b. The binding compares identity, so the
  // result is a plain failure and not the syncing state.
  EXPECT_EQ(m.GetDLDStat(*b)->dldstate, tessary::gdldfail);
  m.SetDLDProcSize(*b, 100);
  EXPECT_EQ(m.GetDLDProcSize(), 100);
  m.DLDStatInit(b);  // replaced, same place
  // A second init makes a new record with a size of 0 but keeps its position, so agentboot is
  // still the first entry.
  EXPECT_EQ(m.GetDLDStat(*b)->processize, 0);
  EXPECT_EQ(m.DLDStatItems().front().first, "agentboot");
  m.DLDStatReset();
  EXPECT_TRUE(m.DLDStatItems().empty());
}

TEST(DLDManage, ParametersAndLinkState) {
  FakeLine line;
  DLDManage m(line);
  EXPECT_EQ(m.max_preamble_cnt, 16);
  args::Args args;
  args.tTransPara = std::make_shared<args::TransParaClass>();
  // A non-zero address turns the remap flag on. Setting it to 0 later turns the flag off but
  // leaves the old address in place, so the flag must be consulted before the address is used.
  args.remap_dld_addr = 0x80000;
  args.tTransPara->GetAssoPara().breqi_trimdump_test_mode = 2;
  m.SetDLDPara(args);
  EXPECT_EQ(m.max_preamble_cnt, 16);
  EXPECT_EQ(m.DldRemapFlag, 1);
  EXPECT_EQ(m.BREQITrimDumpTstMd, 2);
  args.remap_dld_addr = 0;
  m.SetDLDPara(args);
  EXPECT_EQ(m.DldRemapFlag, 0);
  EXPECT_EQ(m.DldRemapAddr, 0x80000);
  // With the remap flag off, asking for status 1 has no effect.
  m.SetDLDRemapStat(1);
  EXPECT_EQ(m.GetDLDRemapStat(), 0);

  // Detect values 1 and 2 switch the parameter on, 0 and 3 switch it off.
  for (auto [detect, want] : {std::pair{0, 0}, {1, 1}, {2, 1}, {3, 0}}) {
    line.detect = detect;
    m.UpdateBootVagEstPara();
    EXPECT_EQ(m.GetBootVagEstPara(), want);
  }
  EXPECT_EQ(DLDManage::ChkIntValInBREQIAsdvChipListApi(0x0000000303030000), 1);
  EXPECT_EQ(DLDManage::ChkIntValInBREQIAsdvChipListApi(0x0000000203030000), 0);
  EXPECT_EQ(DLDManage::ChkIntValInBREQIAsdvChipListApi(0), 0);

  // arming of the boot-ROM-step checks
  platform::SerialPort ser;
  FakeImage agent("agentboot"), sys("system");
  // Mode 2 was set through SetDLDPara above, but the trim-dump check is armed on step 0 alone, so
  // the same call on step 1 must leave it off.
  ser.step = 1;
  m.UpdBREQITrimDumpTstMd(ser, agent);
  EXPECT_EQ(m.ChkBREQITrimDumpTstStart(), 0);
  ser.step = 0;
  m.UpdBREQITrimDumpTstMd(ser, agent);
  EXPECT_EQ(m.ChkBREQITrimDumpTstStart(), 1);
  // With support value 2 and an agent image the check becomes ready and takes the hash and sign
  // from the image.
  m.BREQIAgSecDldSup = 2;
  m.UpdBREQIAgSecDldCfg(ser, agent);
  EXPECT_EQ(m.ChkBREQIAgSecDldVerifyReady(), 1);
  EXPECT_EQ(m.GetBREQIAgBodyVerifySign(), Bytes(64, 2));
  m.UpdBREQIAgSecDldCfg(ser, sys);  // not the agent: off, hash kept
  EXPECT_EQ(m.ChkBREQIAgSecDldVerifyReady(), 0);
  EXPECT_EQ(m.GetBREQIAgBodyVerifyHash(), Bytes(32, 1));
  // With bl1 secure download supported this check stands back even for an agent image. The hash is
  // emptied here, unlike in the case of the system image above.
  m.bl1_sec_dld_support = 1;
  m.UpdBREQIAgSecDldCfg(ser, agent);
  EXPECT_EQ(m.ChkBREQIAgSecDldVerifyReady(), 0);
  EXPECT_TRUE(m.GetBREQIAgBodyVerifyHash().empty());
  // the steps that only the boot ROM serves return 0 on the agent step
  ser.step = 1;
  BRExtQICmdDataCls cell;
  // The port was never opened, so these calls have to return before any reading or writing.
  EXPECT_EQ(m.DLDEstBREQIProcess(ser, cell), 0);
  EXPECT_EQ(m.DLDEstBREQIASDVProc(ser), 0);
  EXPECT_EQ(m.DLDEstBREQITRMTSTProc(ser), 0);
  EXPECT_EQ(m.DLDEstRemapProcess(ser), 0);
}

TEST(DLDManage, VersionChecks) {
  FakeLine line;
  DLDManage m(line);
  ProtocolInfo info("t");
  // The first eight bytes, read low byte first, give 0x0000000303030000, the value v below; the
  // last four take no part in the comparison.
  info.Version = from_hex("0000030303000000deadbeef");
  struct Case {
    uint64_t rom;
    std::vector<uint64_t> rom_list, bl1_list;
    uint64_t bl1;
    int64_t want, peer;
  };
  const uint64_t v = 0x0000000303030000;
  // A ROM version of 0 turns the comparison off: the first row succeeds with an unknown peer
  // although its bl1 list holds v. Otherwise a match may come from the single value or from any
  // place in a list, as the second entries show. The match on the single bl1 value reports no peer
  // type, so -1 stays.
  for (const Case& c : {Case{0, {}, {v}, 0, 0, tessary::ConnPeerInstUnknown},
                        Case{v, {}, {}, 0, 0, tessary::ConnPeerInstBrom},
                        Case{1, {2, v}, {}, 0, 0, tessary::ConnPeerInstBrom},
                        Case{1, {}, {3, v}, 0, 0, tessary::ConnPeerInstBl1ro},
                        Case{1, {}, {}, v, 0, -1},
                        Case{1, {2}, {3}, 4, tessary::RomVerNotMatchErr, tessary::ConnPeerInstUnknown}}) {
    m.rom_version_int = c.rom;
    m.rom_version_int_append_list = c.rom_list;
    m.bl1ro_version_int_append_list = c.bl1_list;
    m.bl1ro_version_int = c.bl1;
    // Put back before each row, so that a row in which no peer type is reported can be told apart
    // from the one before.
    line.peer = -1;
    EXPECT_EQ(m.CompRomVerOrApLst(info), c.want);
    EXPECT_EQ(line.peer, c.peer);
  }
  m.rom_version_int_append_list = {};
  // An empty list counts as a match and gives 0, whereas a list without the version gives 1.
  EXPECT_EQ(m.CompRomVerApLst(info), 0);
  m.rom_version_int_append_list = {5};
  EXPECT_EQ(m.CompRomVerApLst(info), 1);
  ProtocolInfo empty("t");
  // Without a version in the reply there is nothing to compare, and that counts as a mismatch.
  EXPECT_EQ(m.CompRomVerIntSingle(empty, v), tessary::RomVerNotMatchErr);
}

}  // namespace
