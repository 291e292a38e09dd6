// Loader command cells, the memory-hole rule, the trace mask and the request frame.
#include <gtest/gtest.h>
#include <limits>

#include "common/tessary.h"
#include "helpers/host_python.h"
#include "loader/lpc_cells.h"
#include "loader/lpc_frames.h"
#include "loader/lpc_trace.h"
#include "loader/mem_range.h"
#include "support/errors.h"
#include "support/hex.h"

using namespace osmund;
using support::Bytes;
using support::from_hex;
using support::to_hex;

namespace {

// Stands in for the loader parent that LPCCmd asks about secure download. The zero defaults
// describe a parent with no such configuration, so a frame carries 0x4C and 0xB3. The ids 0x12 and
// 0x34 differ from that pair, so a test can tell from the bytes which pair was chosen.
struct FakeParent : LpcCmdParent {
  std::string name = "Thread0";
  int64_t cfg = 0, nego = 0, secmd = 0, cid = 0x12, ncid = 0x34;
  const std::string& GetModName() const override { return name; }
  int64_t ChkBl1SecDldCfgSup() const override { return cfg; }
  int64_t ChkBl1SecDldLastNegoSuc() const override { return nego; }
  int64_t ChkBl1LastNegoRspSecMd() const override { return secmd; }
  int64_t GetBl1SecCIDV() const override { return cid; }
  int64_t GetBl1SecNCIDV() const override { return ncid; }
};

// Builds one whole frame. Reset runs first so that nothing set afterwards is lost. With no data
// the result is 12 bytes: eight of head and four of FCS. err_count alters the bytes only while the
// test protocol is active.
Bytes frame(const LpcCmdParent& p, int command, int seq, std::optional<Bytes> data, int err_count = 0) {
  LPCCmd c(p);
  c.Reset();
  c.SetCommand(command);
  if (data) c.SetData(*data);
  c.Sequence = seq;
  c.ErrCount = err_count;
  return c.CmdBytes();
}

}  // namespace

TEST(LoaderCells, ByteExamples) {
  LPCMemEraseCell er;
  // The length goes out before the address, both as little-endian 32-bit words, though Assign
  // takes the address first: 0x10000 gives 00 00 01 00, then 0x800000 gives 00 00 80 00.
  er.Assign(0x800000, 0x10000);
  EXPECT_EQ(to_hex(er.to_bytes()), "0000010000008000");
  LPCMemRdCell rd;
  rd.Assign(0xE0000000, 32);
  EXPECT_EQ(to_hex(rd.to_bytes()), "20000000000000e0");
  LPCMemWrCell wr;
  wr.Reset();
  wr.Assign(0x800000, 0x80);
  EXPECT_EQ(wr.to_bytes().size(), 8u);
  // Write data follows the eight-byte address and length head, so 0x80 bytes of data make a cell
  // of 0x88.
  wr.AssignWrData(Bytes(0x80, 0xAA));
  EXPECT_EQ(wr.to_bytes().size(), 0x88u);

  LPCFlhBlkRdCell blk;
  // Set before Reset to show that Reset puts the read length back to 1: the first word below is 01
  // 00 00 00, not 07. Assign then changes the address alone.
  blk.RdLen = 7;
  blk.Reset();
  blk.Assign(0x10000);
  EXPECT_EQ(to_hex(blk.to_bytes()), "0100000000000100");
  blk.SetOptStorage(tessary::StorIdCpFlash);
  EXPECT_EQ(to_hex(blk.to_bytes()), "010000000000010001e1");
  // Each optional part has its own lead: 01 and the storage id, then 02 00 00 00, a length byte
  // and a name field of 15 bytes padded with zeros. The whole cell is 8 + 2 + 4 + 1 + 15 = 30
  // bytes.
  blk.SetOptStorage(tessary::StorIdForExt);
  blk.SetOptExtStorInfo("EF", 2);
  EXPECT_EQ(to_hex(blk.to_bytes()), "010000000000010001ef0200000002" "4546" + std::string(26, '0'));
  // External storage info without a storage id leaves out the 01 pair, so the cell is 28 bytes and
  // the length byte sits at offset 12, with the name from offset 13.
  LPCFlhBlkRdCell ext_only;
  ext_only.Assign(0);
  ext_only.SetOptExtStorInfo("ABCDEFGHIJKLMNO", 20);
  const Bytes e = ext_only.to_bytes();
  ASSERT_EQ(e.size(), 28u);
  EXPECT_EQ(e[12], 20);  // the caller's length is kept
  EXPECT_EQ(support::to_text(std::span<const uint8_t>(e).subspan(13)), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(to_hex(LPCUUIDRdCell().to_bytes()), "01e0");

  LPCMiscFetchCell f;
  f.FetchInst = MiscFetchChipIDInst;
  EXPECT_EQ(to_hex(f.to_bytes()), "01000000");
  f.FetchInst = MiscFetchPubKInfoInst;
  // Parameters are appended as given after the 32-bit instruction word, with no length field of
  // their own.
  f.SetInstPara(Bytes{0xAB, 0xCD});
  EXPECT_EQ(to_hex(f.to_bytes()), "12000000abcd");
  EXPECT_FALSE(LPCMiscFetchCtx().GetFetchRspData().has_value());

  LPCTurnBl1SecDldCell t;
  EXPECT_EQ(t.to_bytes(), Bytes(32, 0));
  // The third and fourth arguments land in bytes 1 and 2, between the two ones; the cell stays 32
  // bytes, filled with zeros.
  t.Assign(1, 1, 2, 3);
  EXPECT_EQ(to_hex(t.to_bytes()), "01020301" + std::string(56, '0'));
  LPCResetRspCell r;
  EXPECT_EQ(to_hex(r.ResetRspBytes), "7273702e5a5a5a5a");

  LPCBurnOneCell b;
  b.Assign(DKBIDENTIFIER);
  EXPECT_EQ(to_hex(b.to_bytes()), "49424b44");
  b.SetOptStorage(0xE1);
  EXPECT_EQ(to_hex(b.to_bytes()), "49424b4401e1");

  ETCTermMdCell tm;
  tm.SetTermMdType(2);
  // The envelope puts the command and the data length, four bytes each and low byte first, ahead
  // of the inner cell: 0x100, then 2, then the two bytes 01 02.
  LPCExtendCmdCell env(LpcETCSwtRstToPwDn);
  env.AssignDataBytes(tm.to_bytes());
  EXPECT_EQ(to_hex(env.to_bytes()), "00010000020000000102");

  ETCBurnExtImgIE img;
  img.ExtStorNameStr = "EF";
  img.ImageId = DKBIDENTIFIER;
  img.BurnFileOffst = 0x1000;
  img.BurnFileSz = 0x200;
  EXPECT_EQ(to_hex(img.to_bytes()), "10024546" + std::string(26, '0') + "49424b44000000000010000000020000");
  LPCExtendCmdCell env2(LpcETCBurnExtImg);
  env2.AssignDataBytes(img.to_bytes());
  // The inner element is 2 + 15 bytes of name part and four 32-bit words, 33 in all. The envelope
  // adds eight, and its length field holds 33 as 21 00 00 00.
  EXPECT_EQ(env2.to_bytes().size(), 41u);
  EXPECT_EQ(to_hex(env2.to_bytes()).substr(0, 16), "4201000021000000");

  ETCErsEFStorIE ers;
  ers.ExtStorNameStr = "EF";
  // A wrong length on purpose: to_bytes measures the name itself, writes 2, and stores that back
  // in the cell, as the check after it shows. This differs from SetOptExtStorInfo, where the
  // caller's length is kept.
  ers.ExtStorNameLen = 3;
  ers.Assign(0x10000, 0x10000);
  EXPECT_EQ(to_hex(ers.to_bytes()), "12024546" + std::string(26, '0') + "000000000000010000000100");
  EXPECT_EQ(ers.ExtStorNameLen, 2);
  ers.ExtStorNameStr = "ABCDEFGHIJKLM\xc3\xa9";  // 15 bytes: no terminating zero
  EXPECT_EQ(ers.to_bytes()[1], 15);

  LPCExtendCmdCell none(0x142);
  // Reset clears the command given to the constructor too, so with no data both words are zero.
  none.Reset();
  none.AssignDataBytes(std::nullopt);
  EXPECT_EQ(to_hex(none.to_bytes()), "0000000000000000");
}

// A storage name is measured in bytes and refused beyond 15, never cut to
// another storage's name.
TEST(LoaderCells, LongStorageNamesRefused) {
  // Each name is 16 bytes, one over the limit, but the last two are just 15 and 9 characters long.
  // A check that counted characters would let them through.
  const std::string names[] = {std::string(16, 'x'), "ABCDEFGHIJKLMN\xc3\xa9", "EF\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"};
  for (const std::string& name : names) {
    ETCErsEFStorIE ers;
    ers.ExtStorNameStr = name;
    EXPECT_THROW(ers.to_bytes(), support::ValueError) << name;
    ETCBurnExtImgIE img;
    img.ExtStorNameStr = name;
    EXPECT_THROW(img.to_bytes(), support::ValueError) << name;
    LPCFlhBlkRdCell blk;
    // The stated length of 15 is within range, so the refusal has to come from the size of the
    // name itself. The setter accepts it and to_bytes throws.
    blk.SetOptExtStorInfo(name, 15);
    EXPECT_THROW(blk.to_bytes(), support::ValueError) << name;
  }
}

// Setters and Assign take any value here; the range is checked when the cell is turned into bytes.
// The values are the first that no longer fit, 256 for one byte and 2^32 for a 32-bit word, and a
// negative address, which must not wrap to a high one.
TEST(LoaderCells, OutOfRangeFieldsRefused) {
  ETCTermMdCell tm;
  tm.SetTermMdType(256);
  EXPECT_THROW(tm.to_bytes(), support::ValueError);
  LPCBurnOneCell b;
  b.SetOptStorage(256);
  EXPECT_THROW(b.to_bytes(), support::ValueError);
  LPCMiscFetchCell f;
  f.FetchInst = int64_t{1} << 32;
  EXPECT_THROW(f.to_bytes(), support::ValueError);
  LPCMemRdCell rd;
  rd.Assign(-1, 4);
  EXPECT_THROW(rd.to_bytes(), support::ValueError);
  LPCSecDldNegoCell n;
  n.SetBLImgDevelopUpgFlag(256);
  EXPECT_THROW(n.to_bytes(), support::ValueError);
}

TEST(LoaderCells, Negotiation) {
  LPCSecDldNegoCell n;
  // The low 16 bits are kept, split into two bytes: 0x12345 gives 0x45 and 0x23, and the leading 1
  // is dropped.
  n.SetMapSecLpcCId(0x12345);
  EXPECT_EQ(n.SecDldLpcCIDByteLo, 0x45);
  EXPECT_EQ(n.SecDldLpcCIDByteHi, 0x23);
  n.SetMapSecLpcCId(0x1234);
  Bytes sig(64);
  // Signature bytes run from 1 to 64, so a shifted or reversed copy would not compare equal.
  for (size_t i = 0; i < 64; ++i) sig[i] = static_cast<uint8_t>(i + 1);
  n.SetSignBytes(sig);
  n.SetBLImgDevelopUpgFlag(1);
  const Bytes b = n.to_bytes();
  ASSERT_EQ(b.size(), 80u);
  EXPECT_EQ(to_hex(std::span<const uint8_t>(b).first(4)), "00000000");
  EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 68), sig);
  // The 12 bytes after the signature start with the mapped id, low byte first, and hold the
  // develop flag at offset 4.
  EXPECT_EQ(to_hex(std::span<const uint8_t>(b).subspan(68)), "341200000100000000000000");
  n.SecNegoForceCrTest();
  // The forced test word is still the leading word after Reset, where an ordinary cell has zero.
  n.Reset();
  EXPECT_EQ(support::load_u32(n.to_bytes().data()), SecDldForceTestWord);
  n.SetSignBytes(Bytes(10));
  // A short signature is not padded to 64 bytes: 4 + 10 + 12 = 26, and the fields behind it move
  // forward.
  EXPECT_EQ(n.to_bytes().size(), 26u);

  LPCSecDldNegoRspCell r("Thread0");
  // Sixteen bytes of peer data, a little-endian result bitmap and two single bytes make the 22
  // defined bytes. The final ff lies beyond them and is ignored. The peer bytes count up from 0,
  // so a field's value is its offset.
  r.from_bytes(from_hex("00010203040506070800000000000000" "78563412" "01" "01" "ff"));
  EXPECT_EQ(r.tPeerSecDldMgrData.AgSecDldCtxMapCIDHi, 8);
  EXPECT_EQ(r.tPeerSecDldMgrData.AgMuxVectLegal, 2);
  EXPECT_EQ(r.GetNegoResultBitMap(), 0x12345678);
  EXPECT_EQ(r.ChkNegoSuc(), 1);
  EXPECT_EQ(r.GetNegoRspResultMd(), 1);
  EXPECT_EQ(r.GetDefinedCellLen(), 22);
  // Success means exactly 1; another nonzero value is not success.
  r.SecDldNegoSuc = 2;
  EXPECT_EQ(r.ChkNegoSuc(), 0);
  PeerSecDldMgrData p("Thread0");
  p.from_bytes(from_hex("0102030405060708090a0b0c"));
  EXPECT_EQ(p.AgSecDldCtxMapCIDHi, 9);
}

TEST(LoaderRules, MemoryHoles) {
  struct Case {
    int64_t addr, len, want;
  };
  const int64_t E = tessary::CmdParaError;
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // The end is exclusive: 0xFF000 + 0x1000 stops at 0x100000, where a hole begins, and passes,
  // while 0x400000 + 0x44001 puts one byte into the next hole and fails. A start inside a hole is
  // refused even with length zero. The range from 0xF0000 to 0x4F0000 shows that a hole lying
  // wholly inside the range counts too.
  const Case cases[] = {
      {0xFF000, 0x1000, 0},           {0x400000, 0x44000, 0},       {0x400000, 0x44001, E},
      {0x800000, 0x400000, 0},        {0xE0000000, 32, 0},          {0xF0000, 0x400000, E},
      {0x3FF000, 0x1000, E},          {0x100000, 0, E},             {0x400000, 0, 0},
      {0xEFFFFFFF, 0x20000000, E},    {0xFF000000, 4, E},           {0x8800000, 0x100000, 0},
      {0x1FFFFFF0, 0x10, 0},          {0x1FFFFFF0, 0x11, E},        {0x44000000, 0x180000, 0},
      {0x80000000, 0x10000000, 0},    {0x90000000, 1, E},           {0xDFFFFFFF, 1, E},
      // an end past what 64 bits hold reaches every hole above the start
      {0x1000, kMax, E},              {0x800000, kMax - 0x10, E},   {0x44000000, kMax, E},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RwMemAddrCheck(c.addr, c.len), c.want) << std::hex << c.addr << "+" << c.len;
  }
  // Addresses from 0xFF000000 to 0xFFFFFFFF are test addresses, which RwMemAddrCheck refuses, so
  // they have a check of their own.
  EXPECT_EQ(RwMemAddrTestMagicCheck(0xFF000000, 0), 0);
  EXPECT_EQ(RwMemAddrTestMagicCheck(0xFFFFFFFF, 123), 0);
  EXPECT_EQ(RwMemAddrTestMagicCheck(0xFEFFFFFF, 0), E);
  EXPECT_EQ(RwMemAddrTestMagicCheck(0x7F000000, 0), E);
}

// The memory words' ranges under a set of 2 MiB AP flash and no CP flash.
TEST(LoaderRules, MemoryWordRanges) {
  struct Case {
    MemWord word;
    int64_t addr, len, want;
  };
  const tessary::FlashWindowCfg set{0x200000, 0, 0x8800000};
  // Reads and writes are refused with CmdParaError, block reads and erases with ParameterError.
  const int64_t C = tessary::CmdParaError, P = tessary::ParameterError;
  const MemWord R = MemWord::Read, B = MemWord::BlockRead, W = MemWord::Write, E = MemWord::Erase;
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // 2^64 - 1 as a 64-bit word holds it
  const auto kHostMax = static_cast<int64_t>(std::numeric_limits<uint64_t>::max());
  // The AP window runs from 0x800000 to 0xA00000. A read may run over its end, as 0x9FFF00 + 0x200
  // does, but a write of 0x9FFF80 + 0x100 ends at 0xA00080 and is refused. A zero-length read at
  // 0x100000 passes here although RwMemAddrCheck alone refuses it. A write at 0xFFFFFF80 may be
  // 0x80 long, ending exactly at 2^32, and not 0x81.
  const Case cases[] = {
      // reads: the hole rule alone, test addresses whole
      {R, 0x9FFF00, 0x200, 0},          {R, 0xC00000, 0x100, 0},        {R, 0x8800000, 0x100, 0},
      {R, 0x100000, 0x10, C},           {R, 0xFFF00, 0x200, C},         {R, 0x100000, 0, 0},
      {R, 0xFF000000, 0x1000, 0},       {R, -1, 0x10, C},               {R, 0x800000, int64_t{1} << 33, C},
      // the block read needs one window
      {B, 0x800000, 0x10000, 0},        {B, 0x9F0000, 0x20000, P},      {B, 0x1000, 0x100, P},
      // writes: pieces clear of the holes or at test addresses, flash only in a window
      {W, 0x800000, 0x200000, 0},       {W, 0x9FFF80, 0x100, C},        {W, 0xA00000, 0x80, C},
      {W, 0x8800000, 0x100, C},         {W, 0x1FFFFF00, 0x100, C},      {W, 0x1000, 0x100, 0},
      {W, 0xFFF00, 0x100, 0},           {W, 0xFFF00, 0x101, C},         {W, 0x3FF000, 0x10, C},
      {W, 0xFF000000, 0x100, 0},        {W, 0xFFFFFF80, 0x80, 0},       {W, 0xFFFFFF80, 0x81, C},
      {W, 0xA00000, 0, 0},              {W, 0x7FFF80, 0x100, C},
      // erases: one window
      {E, 0x9F0000, 0x10000, 0},        {E, 0x9F0000, 0x10001, P},      {E, 0x1000, 0x100, P},
      {E, 0x8800000, 0x1000, P},        {E, 0x800000, -1, P},
      // ends no 64-bit sum holds: refused whole, whatever the start
      {R, 0x800000, kMax, C},           {R, 0xFF000000, kMax, C},       {R, kMax, 0x10, C},
      {R, kMax - 0xF, 0x20, C},         {R, 0x1000, kHostMax, C},       {R, kMax, kMax, C},
      {B, 0x800000, kMax, P},           {W, 0x800000, kMax, C},         {W, 0x1000, kMax - 0xFFF, C},
      {E, 0x800000, kMax, P},           {E, kMax - 0xF, 0x20, P},
  };
  for (const auto& c : cases) {
    const MemRangeRefusal r = ChkMemWordRange(c.word, set, {c.addr, c.len});
    EXPECT_EQ(r.code, c.want) << static_cast<int>(c.word) << " " << std::hex << c.addr << "+" << c.len;
    // A refusal carries a text and an accepted range carries none, so either one tells the
    // outcome.
    EXPECT_EQ(r.text.empty(), c.want == 0);
  }
  EXPECT_EQ(ChkMemWordRange(R, set, {0x100000, 0x10}).text, "Read error, invalid mem addr:0x100000, mem len:0x10.");
}

// A CP flash configured below 0x800000 or above 0x20000000 is flash as the
// AP flash is: a write reaches it inside its window only, whatever holes lie there.
TEST(LoaderRules, MemoryWordsInACpWindowElsewhere) {
  struct Case {
    tessary::FlashWindowCfg set;
    int64_t addr, len;
    bool flash;
    int64_t want;
  };
  const int64_t C = tessary::CmdParaError;
  // The fields are AP size, CP size and CP base, so the CP windows are 0x400000 to 0x500000 and
  // 0x30000000 to 0x30100000.
  const tessary::FlashWindowCfg low{0x200000, 0x100000, 0x400000}, high{0x200000, 0x100000, 0x30000000};
  // A range reaches flash if any part of it does: 0x3FFF80 + 0x100 starts 0x80 below the low
  // window and is refused for not lying inside it. With the high set, 0x30000010 passes because
  // the window covers it, while 0x20000000, outside the window, still falls in a hole.
  const Case cases[] = {
      {low, 0x400010, 0x20, true, 0},        {low, 0x4FFF80, 0x100, true, C},   {low, 0x3FFF80, 0x100, true, C},
      {low, 0x1000, 0x100, false, 0},        {high, 0x30000010, 0x20, true, 0}, {high, 0x300FFF80, 0x100, true, C},
      {high, 0x20000000, 0x10, false, C},    {high, 0x800000, 0x10, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReachesFlash(c.set, {c.addr, c.len}), c.flash) << std::hex << c.addr;
    EXPECT_EQ(ChkMemWordRange(MemWord::Write, c.set, {c.addr, c.len}).code, c.want) << std::hex << c.addr;
  }
  EXPECT_EQ(ChkMemWordRange(MemWord::Erase, high, {0x30000000, 0x1000}).code, 0);
}

TEST(LoaderTrace, MaskAndTexts) {
  struct Case {
    const char* mask;
    std::vector<int> flags;  // bits 0..7
  };
  // The mask is read as hexadecimal, with or without 0x and with spaces around it, so 0x48 sets
  // bits 3 and 6. "100" sets bit 8 alone, which none of the eight flags uses. Text that is no
  // number counts as zero, and -1 sets all the bits.
  const Case cases[] = {
      {"ff", {1, 1, 1, 1, 1, 1, 1, 1}}, {"10", {0, 0, 0, 0, 1, 0, 0, 0}}, {"100", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"0x48", {0, 0, 0, 1, 0, 0, 1, 0}}, {"zz", {0, 0, 0, 0, 0, 0, 0, 0}}, {"", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"-1", {1, 1, 1, 1, 1, 1, 1, 1}},  {" 11 ", {1, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SetTraceInfo(c.mask, std::nullopt);
    auto& t = Trace();
    // Listed from bit 0 to bit 7; the order must match the flags column of the cases.
    const std::vector<int> got{t.TraceCmdFlag,    t.TraceRspData,       t.TraceSendData,  t.TraceTimeFlag,
                               t.TraceCfgRawData, t.TraceDeltaTimeFlag, t.TraceMsgEnable, t.TracePreambleDisable};
    EXPECT_EQ(got, c.flags) << c.mask;
    // TraceFlag is 1 even for a zero or unreadable mask; it does not depend on the bits.
    EXPECT_EQ(t.TraceFlag, 1);
  }
  EXPECT_FALSE(TestProtocolActive());
  // The second argument switches the test protocol, and that state is shared by the whole process.
  // It must be turned off again or frames built by later tests would change.
  SetTraceInfo("0", std::string(tessary::TestProtocolMagic));
  EXPECT_TRUE(TestProtocolActive());
  SetTraceInfo("0", std::nullopt);
  EXPECT_FALSE(TestProtocolActive());

  EXPECT_EQ(crc8(Bytes{}), 0);
  EXPECT_EQ(crc8(support::to_bytes("123456789")), 0xA1);
  EXPECT_EQ(CalLenWithCrc8(8), 0x25000008u);
  // The low three bytes are the length and the top byte is their crc8. Bits above 24 are dropped
  // first, so 0x1000008 gives the same word as 8.
  EXPECT_EQ(CalLenWithCrc8(0x1000008), 0x25000008u);
  EXPECT_EQ(CalLenWithCrc8(0x100), 0xC4000100u);
  EXPECT_EQ(CalLenWithCrc8(0), 0u);
  // Bytes are shown as a little-endian word, highest first; ConvertWord takes at most four and
  // leaves the rest to the caller.
  EXPECT_EQ(ConvertWord(Bytes{1, 2, 3, 4, 5, 6}), "04030201");
  EXPECT_EQ(ConvertWord(Bytes{0x11, 0x12}), "1211");
  EXPECT_EQ(ConvertLine(Bytes{1, 2, 3, 4, 5, 6}), "    04030201    0605        ");
  EXPECT_EQ(ConvertLine(Bytes{0x11, 0x12}), "    1211");
}

TEST(LoaderFrame, ByteExamplesAndZlib) {
  FakeParent p;
  // Frames depend on the shared test protocol state, so it is switched off before bytes are
  // compared.
  SetTraceInfo("0", std::nullopt);
  EXPECT_EQ(to_hex(frame(p, LpcGetBurnStatus, 0, std::nullopt)), "44004cb300000000adab08e7");
  EXPECT_EQ(to_hex(frame(p, LpcBurnOne, 1, Bytes{3, 0, 0, 0})), "42014cb30400009e03000000a28a9305");

  // Against zlib and struct: a frame of every length class.
  std::vector<std::string> got;
  // 0 passes empty data rather than none, 255 is the largest length in one byte, and 300 needs a
  // second.
  for (size_t n : {0, 1, 80, 255, 300}) {
    Bytes d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 7);
    got.push_back(to_hex(frame(p, LpcMemWrite, 5, d)));
  }
  // An independent build of the same frame: command, sequence, the two ids, a three-byte length,
  // its crc8, the data and the FCS. The FCS is a CRC-32 taken with the crc8 byte as zero, so the
  // order of those two steps does not matter.
  const auto want = testing_host::run_python_lines(
      "import struct, zlib\n"
      "def crc8(b):\n"
      "  c=0\n"
      "  for x in b:\n"
      "    c^=x\n"
      "    for _ in range(8): c=(c>>1)^0x8C if c&1 else c>>1\n"
      "  return c\n"
      "for n in (0,1,80,255,300):\n"
      "  d=bytes((i*7)&0xff for i in range(n))\n"
      "  l=struct.pack('<I',n)[:3]\n"
      "  head=struct.pack('<BBBB',0x22,5,0x4c,0xb3)+l\n"
      "  fcs=zlib.crc32(head+b'\\x00'+d)\n"
      "  print((head+bytes([crc8(l)])+d+struct.pack('<I',fcs)).hex())\n");
  EXPECT_EQ(got, want);

  LPCCmd c(p);
  c.Reset();
  EXPECT_EQ(c.GetSettedCID(), 0x4C);
  EXPECT_EQ(c.GetSettedNCID(), 0xB3);
  EXPECT_EQ(c.ChkRealCIDSetted(), 0);
  EXPECT_EQ(c.FCS, 0u);
  // After Reset there is no command to choose ids for, so SetRealCID reports a mismatch.
  EXPECT_EQ(c.SetRealCID(), tessary::CommandMissMatchErr);
  c.SetCommand(LpcMemRead);
  // 2^24 is the first length that three bytes cannot hold. CmdBytes throws, where masking would
  // send a length of zero.
  c.Lenth = int64_t{1} << 24;
  EXPECT_THROW(c.CmdBytes(), support::ValueError);

  Bytes f = frame(p, LpcBurnOne, 1, Bytes{3, 0, 0, 0});
  const uint32_t crc = LPCCmd::CalCrcWithOutCrc8(std::span<const uint8_t>(f).first(f.size() - 4));
  // Byte 7 is the crc8 of the length. Changing it leaves the CRC as it was, which shows that the
  // byte's value is not part of the sum.
  f[7] = 0x55;
  EXPECT_EQ(LPCCmd::CalCrcWithOutCrc8(std::span<const uint8_t>(f).first(f.size() - 4)), crc);
}

TEST(LoaderFrame, CommandIdChoice) {
  struct Case {
    int64_t cfg, nego, secmd;
    int command;
    int setted, cid, ncid;
  };
  // 0x12 and 0x34 are used when all three parent values are 1 and the command is not the
  // negotiation itself, which keeps the default pair. Without configuration the other two values
  // are ignored. Configured but not negotiated, an ordinary command leaves the ids marked as not
  // set, yet SetCommand still returns 0.
  const Case cases[] = {
      {0, 0, 0, LpcMemRead, 1, 0x4C, 0xB3},          {0, 1, 1, LpcMemRead, 1, 0x4C, 0xB3},
      {1, 0, 0, LpcBl1SecDldCtxNego, 1, 0x4C, 0xB3}, {1, 0, 0, LpcMemRead, 0, 0x4C, 0xB3},
      {1, 1, 1, LpcBurnOne, 1, 0x12, 0x34},          {1, 1, 1, LpcBl1SecDldCtxNego, 1, 0x4C, 0xB3},
      {1, 1, 0, LpcBurnOne, 1, 0x4C, 0xB3},
  };
  for (const auto& c : cases) {
    FakeParent p;
    p.cfg = c.cfg;
    p.nego = c.nego;
    p.secmd = c.secmd;
    LPCCmd cmd(p);
    cmd.Reset();
    EXPECT_EQ(cmd.SetCommand(c.command), 0);
    EXPECT_EQ(cmd.ChkRealCIDSetted(), c.setted);
    EXPECT_EQ(cmd.GetSettedCID(), c.cid);
    EXPECT_EQ(cmd.GetSettedNCID(), c.ncid);
  }
}

TEST(LoaderFrame, TestModeFaults) {
  FakeParent p;
  SetTraceInfo("0", std::string(tessary::TestProtocolMagic));
  // The error count picks the fault: 0 puts ff in the first id and the FCS changes with it, 1 puts
  // aa in place of the crc8, 2 replaces the FCS, and 3 gives the normal frame.
  const char* want_empty[] = {"4400ffb30000000076ca567b", "44004cb3000000aaadab08e7", "44004cb300000000ccddeeff",
                              "44004cb300000000adab08e7"};
  for (int e = 0; e < 4; ++e) EXPECT_EQ(to_hex(frame(p, LpcGetBurnStatus, 0, std::nullopt, e)), want_empty[e]);
  // With data, fault 1 also leaves the data out: the length still says 4 but the FCS follows the
  // head directly.
  EXPECT_EQ(to_hex(frame(p, LpcBurnOne, 1, Bytes{3, 0, 0, 0}, 1)), "42014cb3040000aac93e7208");
  // A string other than the magic does not activate the protocol, so error count 0 gives the
  // normal frame.
  SetTraceInfo("0", std::string("other"));
  EXPECT_EQ(to_hex(frame(p, LpcGetBurnStatus, 0, std::nullopt, 0)), "44004cb300000000adab08e7");
  SetTraceInfo("0", std::nullopt);
}
