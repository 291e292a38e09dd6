// Fuse field records, the fuse image cell and the raw fuse-bit cells.
#include <gtest/gtest.h>

#include "common/tessary.h"
#include "efuse/dravic.h"
#include "helpers/host_python.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/pytext.h"

using namespace dravic;
using support::Bytes;

namespace {

// Byte i is start + i modulo 256, so each position has a known value and a field read from the
// wrong offset shows up: seq(12, 0xF0) runs from 0xF0 to 0xFB.
Bytes seq(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

}  // namespace

TEST(FuseRecords, EncodeMasksAndDecodes) {
  CtrlFlagsClass f("");
  f.Set("testflag", 1);
  f.Set("rsv1", 1);
  EXPECT_EQ(f.to_bytes(), Bytes{0x81});
  f.Reset();
  f.Set("trimflag", 2);  // bit 0 of 2 is 0
  // Bit 0 of 3 is 1 and lands in bit 2, giving 0x04. An exact 0x04 also proves that Reset cleared
  // the two flags set earlier.
  f.Set("dcxoflag", 3);
  EXPECT_EQ(f.to_bytes(), Bytes{0x04});

  HwPlatBitsClass p("");
  // The low byte 0xA5 is 1010 0101; read from bit 0 upwards it gives 1, 0, 1, 0, 0, 1, 0, 1. Bit 8
  // of 0x1A5 lies outside the eight fields compared.
  p.from_value(0x1A5);
  const std::vector<int64_t> want{1, 0, 1, 0, 0, 1, 0, 1};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(p.at(i), want[i]) << p.FieldNames()[i];

  HwDCXOClass d("");
  // The field is eight bits wide: 0x13F & 0xFF = 0x3F, so the ninth bit is dropped without an
  // error.
  d.from_value(0x13F);
  EXPECT_EQ(d.Get("trim_dcxo"), 0x3F);

  HwTrimClass t("");
  t.Set("trim_ldo_io33", 0x1FF);
  EXPECT_EQ(t.to_bytes()[0], 0xFF);
  EXPECT_EQ(t.to_bytes().size(), 15u);
  // The input holds 1 to 20. The fifteenth byte, 15, lands in trim_ldo_sim, and the five bytes
  // after it are accepted without an error.
  t.from_bytes(seq(20, 1));
  EXPECT_EQ(t.Get("trim_ldo_sim"), 15);
  HwTrimClass t2("");
  EXPECT_THROW(t2.from_bytes(seq(14, 1)), support::IndexError);
  EXPECT_EQ(t2.Get("trim_tsensor"), 14);  // fields before the missing byte are set
  EXPECT_EQ(t2.Get("trim_ldo_sim"), 0);

  EFuseBurnExist e("");
  const Bytes twelve = seq(12, 0xF0);
  e.from_bytes(twelve);
  EXPECT_EQ(e.to_bytes(), twelve);
  // Unlike the trim fields, this one is not masked: Set accepts 256, and the range error comes
  // when the record is encoded.
  e.Set("bAES", 256);
  EXPECT_THROW(e.to_bytes(), support::ValueError);
  EXPECT_EQ(EFuseBurnExist("").to_bytes(), Bytes(12, 0));
}

TEST(FuseRecords, IndentAndLookup) {
  CtrlFlagsClass f("");
  f.UpdateIndent(2);
  f.Reset();
  EXPECT_EQ(f.Indent, "        ");
  // The level is absolute, at four spaces per level. Were it added to the previous 2, -1 would
  // leave four spaces; instead a negative level gives no indent.
  f.UpdateIndent(-1);
  EXPECT_EQ(f.Indent, "");
  EXPECT_THROW(f.PrintObjVar("nosuch"), support::AttributeError);
  // Every byte becomes \x and two hex digits, even 0x0A, which Python's own repr would show as \n.
  EXPECT_EQ(trans(Bytes{0x0A, 0x1B}), "b'\\x0a\\x1b'");
  EXPECT_EQ(trans(Bytes{}), "b''");
}

TEST(FuseImage, LayoutAndDigest) {
  LPCEFuseRWCell cell("");
  EXPECT_EQ(cell.raw_bytes(), Bytes(116, 0));
  // 148 is the 116 raw bytes plus a 32-byte SHA-256 hash. The hash stays zero until UpdateHash is
  // called, so changing fields calls for that step before sending.
  EXPECT_EQ(cell.to_bytes(), Bytes(148, 0));
  cell.UpdateHash();
  Bytes want(116, 0);
  const Bytes h = support::sha256(want);
  want.insert(want.end(), h.begin(), h.end());
  EXPECT_EQ(cell.to_bytes(), want);

  // Any 148 bytes decode and encode back unchanged.
  const Bytes image = seq(148, 7);
  LPCEFuseRWCell c2("");
  c2.from_bytes(image);
  EXPECT_EQ(c2.to_bytes(), image);
  EXPECT_EQ(c2.aECDSAPubkey, Bytes(image.begin() + 40, image.begin() + 104));
  // Reset on the image cell keeps the decoded values, whereas Reset on CtrlFlagsClass clears its
  // flags.
  c2.Reset();
  EXPECT_EQ(c2.to_bytes(), image);

  Bytes longer = seq(150, 7);
  LPCEFuseRWCell c3("");
  c3.from_bytes(longer);
  EXPECT_EQ(c3.to_bytes(), image);

  LPCEFuseRWCell c4("");
  // After the 116 raw bytes 31 remain. The hash is taken as whatever is left, so a short one is
  // stored and encoded back without an error.
  c4.from_bytes(seq(147));
  EXPECT_EQ(c4.HashValue.size(), 31u);
  EXPECT_EQ(c4.to_bytes().size(), 147u);

  LPCEFuseRWCell c5("");
  // The key starts at offset 40, so 100 bytes leave it 60 of its 64. That short slice is already
  // stored when the decode throws.
  EXPECT_THROW(c5.from_bytes(seq(100)), support::IndexError);
  EXPECT_EQ(c5.aECDSAPubkey.size(), 60u);
  LPCEFuseRWCell c6("");
  EXPECT_THROW(c6.from_bytes(Bytes{}), support::IndexError);
  EXPECT_EQ(c6.to_bytes(), Bytes(148, 0));

  LPCEFuseRWCell c7("");
  // Seven bytes are cut to the field's width of five, but a short value is not padded: three bytes
  // fill offsets 19 to 21, and what follows moves forward by two, giving 114.
  c7.aHWPlatSpare = seq(7);
  EXPECT_EQ(c7.raw_bytes().size(), 116u);
  c7.aHWPlatSpare = Bytes{9, 9, 9};
  const Bytes raw = c7.raw_bytes();
  ASSERT_EQ(raw.size(), 114u);
  EXPECT_EQ(raw[21], 9);
  EXPECT_EQ(raw[22], 0);  // application spare bytes moved forward
}

TEST(FuseImage, CheckReadReply) {
  Bytes img = seq(116, 3);
  const Bytes h = support::sha256(img);
  img.insert(img.end(), h.begin(), h.end());
  EXPECT_EQ(CheckEFuseReadRspCell("", img), 0);
  // These are the first, a middle and the last raw byte, then the first and last hash byte; one
  // flipped bit in either part must break the match.
  for (size_t i : {size_t{0}, size_t{60}, size_t{115}, size_t{116}, size_t{147}}) {
    Bytes bad = img;
    bad[i] ^= 1;
    EXPECT_EQ(CheckEFuseReadRspCell("", bad), tessary::CmdParaError) << i;
  }
  EXPECT_EQ(CheckEFuseReadRspCell("", Bytes(img.begin(), img.begin() + 116)), tessary::CmdParaError);

  LPCEFuseReadCell rd;
  EXPECT_EQ(rd.to_bytes(), Bytes(4, 0));
  // 258 is 0x0102, sent low byte first in a four-byte word.
  rd.Assign(258);
  EXPECT_EQ(rd.to_bytes(), (Bytes{2, 1, 0, 0}));
}

TEST(RawFuseBits, EncodingsAgainstStruct) {
  LPCRawFuseBitsRdCell rd("");
  rd.Assign(448, 512, Bytes(64, 0));
  LPCRawFuseBitsRdCell big("");
  // The read cell has a fixed 128-byte data area: 200 bytes are cut to 128, and shorter or empty
  // data is filled up with zeros.
  big.Assign(1, 2, seq(200));
  LPCRawFuseBitsRdCell empty("");
  empty.Assign(3, 4, Bytes{});
  LPCRawFuseBitsWrCell wr("");
  // The write cell keeps its data at its real length and puts the little-endian CRC right after
  // it, so with empty data the CRC follows the two header words directly.
  wr.Assign(8, 8, Bytes{0xAB}, 0x11223344);
  LPCRawFuseBitsWrCell wr0("");
  wr0.Assign(8, 8, Bytes{}, 0xDEADBEEF);
  LPCRawFuseBitsCell_v0_deprecated v0("");
  v0.Assign(16, 24, seq(130));
  const auto got = std::vector<std::string>{
      support::to_hex(rd.to_bytes()), support::to_hex(big.to_bytes()), support::to_hex(empty.to_bytes()),
      support::to_hex(wr.to_bytes()), support::to_hex(wr0.to_bytes()), support::to_hex(v0.to_bytes())};
  const auto want = testing_host::run_python_lines(
      "import struct\n"
      "def fixed(p,l,d): return struct.pack('<II',p,l)+(d[:128] if len(d)>=128 else d+bytes(128-len(d)))\n"
      "print(fixed(448,512,bytes(64)).hex())\n"
      "print(fixed(1,2,bytes(range(200))).hex())\n"
      "print(fixed(3,4,b'').hex())\n"
      "print((struct.pack('<II',8,8)+b'\\xab'+struct.pack('<I',0x11223344)).hex())\n"
      "print((struct.pack('<II',8,8)+struct.pack('<I',0xDEADBEEF)).hex())\n"
      "print(fixed(16,24,bytes(range(130))).hex())\n");
  EXPECT_EQ(got, want);
  EXPECT_EQ(rd.to_bytes().size(), 136u);
  EXPECT_EQ(support::to_hex(rd.to_bytes()).substr(0, 16), "c001000000020000");
}

TEST(RawFuseBits, DecodeAndFailures) {
  LPCRawFuseBitsRdCell c("");
  // Decoding does not apply the 128-byte limit: the 140 - 8 = 132 bytes after the header are kept.
  c.from_bytes(seq(140));
  EXPECT_EQ(c.RawFuseBitsData->size(), 132u);
  c.from_bytes(seq(8));
  EXPECT_TRUE(c.RawFuseBitsData->empty());
  c.from_bytes(Bytes{1, 2, 3});
  EXPECT_EQ(*c.BitPos, 0x030201);
  EXPECT_EQ(*c.BitLen, 0);

  LPCRawFuseBitsWrCell w("");
  // Decoding leaves Crc alone and puts everything after the header into the data, so the 16 bytes
  // give 8 data bytes and the 5 stays.
  w.Crc = 5;
  w.from_bytes(seq(16));
  EXPECT_EQ(*w.Crc, 5);
  EXPECT_EQ(w.RawFuseBitsData->size(), 8u);

  LPCRawFuseBitsRdCell unset("");
  EXPECT_THROW(unset.to_bytes(), support::ValueError);
  LPCRawFuseBitsRdCell wide("");
  // 2^32 is the first value too large for the 32-bit word. Assign stores it, and the range check
  // happens in to_bytes.
  wide.Assign(int64_t{1} << 32, 0, Bytes{});
  EXPECT_THROW(wide.to_bytes(), support::ValueError);
  wide.Assign(-1, 0, Bytes{});
  EXPECT_THROW(wide.to_bytes(), support::ValueError);

  // The dump indents one level deeper on each call and stops at the data's end.
  LPCRawFuseBitsRdCell d("");
  d.Assign(16, 24, Bytes{1, 2, 3});
  d.DumpValue();
  EXPECT_EQ(d.Indent, "    ");
  d.DumpValue();
  EXPECT_EQ(d.Indent, "        ");
  // 32 bits call for four data bytes but one is present, so the dump runs off the end; above, 24
  // bits matched the three bytes given.
  d.Assign(0, 32, Bytes{1});
  EXPECT_THROW(d.DumpValue(), support::IndexError);
  EXPECT_THROW(unset.DumpValue(), support::TypeError);
}

namespace {

// The text of every log line written while `fn` runs, without time, channel and level.
template <typename F>
std::vector<std::string> logged(F fn) {
  static const std::string dir = testing_host::make_temp_dir();
  // The counter gives each call its own log and config file, so lines from an earlier dump cannot
  // mix into the result.
  static int n = 0;
  const std::string log = dir + "/log" + std::to_string(++n) + ".txt";
  const std::string cfg = dir + "/cfg" + std::to_string(n) + ".txt";
  support::write_file(cfg, support::to_bytes("level=debug\nfile=" + log + "\n"));
  ventry::LogMgr::loadconfig(cfg);
  fn();
  ventry::LogMgr().ModLog("test")->logWarn("flush");  // warnings flush the sinks
  ventry::LogMgr::setLevel(ventry::Level::Info);
  std::vector<std::string> out;
  for (const auto& line : support::py::split(support::to_text(support::read_file(log, 1 << 20)), "\n")) {
    // The text starts five characters on, after "INFO ", which keeps the dump's own indent. Lines
    // without that marker, such as the flush warning, are dropped.
    const auto p = line.find("INFO ");
    if (p != std::string::npos) out.push_back(line.substr(p + 5));
  }
  return out;
}

}  // namespace

TEST(FuseImage, DumpLines) {
  LPCEFuseRWCell cell("Thread0");
  cell.tCtrlFlagBits.Set("testflag", 1);
  cell.tDCXO.Set("trim_dcxo", 255);
  const auto lines = logged([&] { cell.DumpValue(); });
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "LPCEFuseRWCell:");
  EXPECT_EQ(lines[1], "    CtrlFlagsClass:");
  EXPECT_EQ(lines[2], "        testflag=0x1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "        trim_dcxo=0xff"), lines.end());
  EXPECT_EQ(lines.back(), "    HashValue=" + trans(Bytes(32, 0)));

  LPCRawFuseBitsRdCell rd("Thread0");
  rd.Assign(16, 24, Bytes{1, 2, 0xAB});
  const auto raw = logged([&] { rd.DumpValue(); });
  // 24 bits give three byte lines. On a first dump the header fields sit two levels deep and the
  // bytes one.
  EXPECT_EQ(raw, (std::vector<std::string>{"LPCRawFuseBitsRdCell:", "        BitPos=0x10", "        BitLen=0x18",
                                           "    [0]: 01", "    [1]: 02", "    [2]: ab"}));
}
