// Image header records: byte layout against the host's struct, decoding,
// header updates, upgrade-control words, body descriptor and helpers.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/tessary.h"
#include "helpers/host_python.h"
#include "helpers/log_capture.h"
#include "image/image_head.h"
#include "platform/osprin.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/pytext.h"

using namespace image;
using support::Bytes;
using support::from_hex;
using support::to_hex;

namespace {

// Bytes count up from start and the cast wraps them modulo 256, as the &255 in the Python lambda
// of LayoutMatchesHostStruct does. Both generators have to stay alike or that comparison fails.
Bytes seq(size_t n, uint8_t start) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

// A header with every field away from its default.
ImageHead busy_header() {
  ImageHead h;
  h.verinfo.version = 0x11223344;
  h.verinfo.date = 0x20240102;
  h.verinfo.oemreserve = 0xDEADBEEF;
  h.imgnum = 3;
  h.ctlinfo.hashtype = 0xAA;
  h.ctlinfo.loadtype = 7;
  h.ctlinfo.baudratectrl = 0x8480;
  h.reserved0.set_pullup_qspi(1);
  // The first argument goes to bit 1 and the second to bit 2, so byte 0 becomes 1 | 2 | 9<<3 |
  // 0x80 = 0xCB. Bit 2 stays clear on purpose: the host script writes the same sum.
  h.reserved0.update_dribble_cfg(1, 0);
  h.reserved0.byte0_bit6_3 = 9;
  h.reserved0.set_is_sha224(1);
  h.reserved0.byte1 = 0x12;
  h.reserved0.byte2 = 0x34;
  h.reserved0.byte3 = 0x56;
  h.reserved1 = 0x12800000;
  h.hashih = seq(32, 0);
  h.imgbody.imageid = DKBIDENTIFIER;
  h.imgbody.burnaddr = 0x810000;
  h.imgbody.imagesize = 12345;
  h.imgbody.reserve0 = {1, 2, 3, 4};
  // The byte fields are given their full widths of 12, 32, 64 and 64. The encoder writes a vector
  // at the length it has, so a shorter one here would move every later field.
  h.imgbody.reserve1_3 = seq(12, 0xA0);
  h.imgbody.hashv = seq(32, 0x40);
  h.imgbody.ecdsasign = seq(64, 0x60);
  h.imgbody.pubkey = seq(64, 0x90);
  h.reservearea.ReservedAreaId = OPTHRESERVEDAREAID;
  // Has to equal the length of gpppkg. Together with the identifier above it makes the encoder
  // append the five bytes, for a header of 272 + 5 = 277.
  h.reservearea.ReservedAreaSize = 5;
  h.reservearea.Reserved0_1 = 0x0102030405060708ULL;
  h.gpppkg = support::to_bytes("PATCH");
  return h;
}

std::string hex_at(const Bytes& b, size_t off, size_t n) { return to_hex(std::span(b).subspan(off, n)); }

// Gets a digest from a command-line tool, independent of support/digest.h. The tool prints the
// hex, then blanks and the path, so the text is cut at the first blank. With no output the result
// is an empty string, which matches no digest.
std::string run_sum(const std::string& tool, const Bytes& data) {
  std::string path = testing_host::make_temp_dir() + "/in.bin";
  support::write_file(path, data);
  FILE* p = ::popen((tool + " " + path).c_str(), "r");
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  std::string out(buf, n);
  return out.substr(0, out.find(' '));
}

}  // namespace

TEST(ImageHead, FreshHeaderBytes) {
  ImageHead h;
  Bytes b = h.to_bytes();
  ASSERT_EQ(b.size(), 272u);
  EXPECT_EQ(h.lenth(), 272);
  // Five little-endian words come first, so 01000010 is 0x10000001. The control word follows at
  // offset 20 with 0xEE as its hash type byte.
  EXPECT_EQ(to_hex(std::span(b).first(24)), "01000010484d4954070518200000000001000000ee000000");
  EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 64), Bytes(40, 0));
  // The body descriptor starts at offset 64: identifier, burn address, a fixed word 0x04010000,
  // image size. The fixed word has no setter in these tests, but the host script packs it too.
  EXPECT_EQ(to_hex(std::span(b).subspan(64, 16)), "494d424f000000000000010400000000");
  EXPECT_EQ(Bytes(b.begin() + 80, b.end()), Bytes(192, 0));
}

// Python's struct packs the same values with '<', which means little endian and no padding, so the
// expected bytes owe nothing to the encoder under test. The result is then decoded into a fresh
// header and encoded again, which would show a field that is written but not read back.
TEST(ImageHead, LayoutMatchesHostStruct) {
  ImageHead h = busy_header();
  Bytes ours = h.to_bytes();
  auto expected = testing_host::run_python_lines(
      "import struct\n"
      "seq=lambda n,s: bytes((s+i)&255 for i in range(n))\n"
      "b=struct.pack('<IIIII', 0x11223344, 0x54494D48, 0x20240102, 0xDEADBEEF, 3)\n"
      "b+=struct.pack('<BBH', 0xAA, 7, 0x8480)\n"
      "b+=struct.pack('<II', 1 | 2 | (9<<3) | 0x80 | (0x12<<8) | (0x34<<16) | (0x56<<24), 0x12800000)\n"
      "b+=seq(32,0)\n"
      "b+=struct.pack('<IIII', 0x444B4249, 0x810000, 0x04010000, 12345)\n"
      "b+=bytes([1,2,3,4])+seq(12,0xA0)+seq(32,0x40)+seq(64,0x60)+seq(64,0x90)\n"
      "b+=struct.pack('<IIQ', 0x4F505448, 5, 0x0102030405060708)+b'PATCH'\n"
      "print(b.hex())\n");
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(to_hex(ours), expected[0]);

  ImageHead back;
  back.from_bytes(ours);
  EXPECT_EQ(back.to_bytes(), ours);
  // Five 32-bit words stand before the control word, and 5 * 4 = 20.
  EXPECT_EQ(back.uctlpos, 20);
  EXPECT_EQ(back.reserved0.byte0_bit6_3, 9);
  EXPECT_EQ(back.reserved0.byte3, 0x56);
  EXPECT_EQ(back.imgbody.imagesize, 12345);
  EXPECT_EQ(back.reservearea.Reserved0_1, 0x0102030405060708ULL);
  EXPECT_EQ(*back.gpppkg, support::to_bytes("PATCH"));
  EXPECT_EQ(back.lenth(), 277);
}

// All three cases hold the same five patch bytes, so the length difference comes from the
// identifier and the announced size alone. 277 needs both; with either one 0 the bytes stay in
// memory but are left out of the encoding.
TEST(ImageHead, PatchBytesOnlyWhenBothConditionsHold) {
  struct Case {
    int64_t id, size;
    size_t len;
  } cases[] = {{OPTHRESERVEDAREAID, 5, 277}, {0, 5, 272}, {OPTHRESERVEDAREAID, 0, 272}};
  for (const auto& c : cases) {
    ImageHead h;
    h.gpppkg = Bytes(5, 0x77);
    h.reservearea.ReservedAreaId = c.id;
    h.reservearea.ReservedAreaSize = c.size;
    EXPECT_EQ(h.to_bytes().size(), c.len) << c.id << " " << c.size;
  }
}

TEST(ImageHead, DecodingReadsOnlyTheHeader) {
  ImageHead src;
  src.reservearea.ReservedAreaId = OPTHRESERVEDAREAID;
  src.reservearea.ReservedAreaSize = 100;
  src.gpppkg = Bytes(100, 0x55);
  Bytes full = src.to_bytes();

  // Followed by a body: the body is not read, lenth() tells where it starts.
  Bytes with_body = full;
  // The encoded header is 272 + 100 = 372 bytes long and 50 more follow. Decoding has to stop at
  // the announced size, or gpppkg would grow to 150.
  with_body.insert(with_body.end(), 50, 0xEE);
  ImageHead a;
  a.from_bytes(with_body);
  EXPECT_EQ(a.lenth(), 372);
  EXPECT_EQ(*a.gpppkg, Bytes(100, 0x55));

  // Announced bytes beyond the data: only those present.
  ImageHead b;
  // 312 - 272 leaves 40 of the 100 announced bytes. The size field keeps the announced 100 while
  // lenth() counts what is held, so the two may disagree after decoding a cut header.
  b.from_bytes(std::span(full).first(312));
  EXPECT_EQ(b.gpppkg->size(), 40u);
  EXPECT_EQ(b.lenth(), 312);
  EXPECT_EQ(b.reservearea.ReservedAreaSize, 100);

  // No announcement: an earlier gpppkg stays and is not written.
  ImageHead c;
  c.gpppkg = Bytes(3, 1);
  c.from_bytes(ImageHead().to_bytes());
  EXPECT_EQ(*c.gpppkg, Bytes(3, 1));
  EXPECT_EQ(c.lenth(), 272);
}

TEST(ImageHead, ShortInputFailsInTheReservedArea) {
  Bytes data = busy_header().to_bytes();
  ImageHead h;
  // The last field covers bytes 264 to 271, so 271 bytes leave it one short. Decoding works field
  // by field on the object itself: after a failure the header is a mix of new and old values, and
  // the caller must not go on using it.
  EXPECT_THROW(h.from_bytes(std::span(data).first(271)), support::IndexError);
  // Everything before the last 8-byte field was replaced already.
  EXPECT_EQ(h.verinfo.version, 0x11223344);
  EXPECT_EQ(h.imgbody.imagesize, 12345);
  EXPECT_EQ(h.reservearea.ReservedAreaSize, 5);
  EXPECT_EQ(h.reservearea.Reserved0_1, 0u);
}

TEST(ImageHead, FieldOutOfRangeFailsTheEncoding) {
  ImageHead h;
  // Fields are held in a wider signed type, so the assignment works and the range check comes with
  // the encoding. 0x100000000 is one above the largest 32-bit value, and -1 is refused rather than
  // wrapped to 0xFFFFFFFF.
  h.imgbody.burnaddr = 0x100000000;
  EXPECT_THROW(h.to_bytes(), support::OverflowError);
  h.imgbody.burnaddr = -1;
  EXPECT_THROW(h.to_bytes(), support::OverflowError);
}

TEST(ImageHeadReserve0, BitsAndBytes) {
  ImageHeadReserve0 r;
  EXPECT_EQ(to_hex(r.to_bytes()), "00000000");
  r.set_pullup_qspi(1);
  r.update_dribble_cfg(1, 1);
  r.set_is_sha224(1);
  // 0x87 is bit 0 (1), bits 1 and 2 (2 + 4) and bit 7 (0x80).
  EXPECT_EQ(to_hex(r.to_bytes()), "87000000");
  r.update_dribble_cfg(3, 2);  // only bit 0 counts
  EXPECT_EQ(r.byte0_bit1_dribble_dld_en, 1);
  EXPECT_EQ(r.byte0_bit1_dribble_cur_valid, 0);

  ImageHeadReserve0 d;
  // 0x78 is 0111 1000 in binary: bits 3 to 6 are all set, giving 15, and the four single-bit
  // fields are 0. The remaining bytes fill byte1 to byte3 in file order, so the whole word reads
  // 0x12345678.
  d.from_bytes(from_hex("78563412"));
  EXPECT_EQ(d.byte0_bit6_3, 15);
  EXPECT_EQ(d.byte0_bit0_pullup_qspi + d.byte0_bit1_dribble_dld_en + d.byte0_bit1_dribble_cur_valid +
                d.byte0_bit7_is_sha224,
            0);
  EXPECT_EQ(d.byte1, 0x56);
  EXPECT_EQ(d.byte2, 0x34);
  EXPECT_EQ(d.byte3, 0x12);
  EXPECT_EQ(to_hex(d.to_bytes()), "78563412");
  EXPECT_EQ(d.reserved0(), 0x12345678);
}

TEST(CtlInfo, RoundTrip) {
  CtlInfo c;
  c.from_bytes(from_hex("ee0000b2"));
  EXPECT_EQ(c.hashtype, 0xEE);
  EXPECT_EQ(c.loadtype, 0);
  EXPECT_EQ(c.baudratectrl, 0xB200);
  EXPECT_EQ(to_hex(c.to_bytes()), "ee0000b2");
}

// The control value is the rate divided by 100 with bit 15 set: 115200 gives 1152 = 0x480, so
// 0x8480, and 115250 truncates to the same. 3276800 gives 32768, which needs bit 15 itself; it is
// logged as too large, yet a value is still stored. A rate of 0 stores 0 and logs nothing.
TEST(ImageHead, SetBaud) {
  struct Case {
    int64_t baud, ctrl;
    bool error_line;
  } cases[] = {{115200, 0x8480, false}, {921600, 0xA400, false},  {3000000, 0xF530, false},
               {3200000, 0xFD00, false}, {3276800, 0x8000, true}, {115250, 0x8480, false}, {0, 0, false}};
  for (const auto& c : cases) {
    testing_host::LogCapture log;
    ImageHead h;
    // A start value that no case expects, so a call that stored nothing would show, also for rate
    // 0.
    h.ctlinfo.baudratectrl = 1;
    h.SetBaud(c.baud);
    EXPECT_EQ(h.ctlinfo.baudratectrl, c.ctrl) << c.baud;
    EXPECT_EQ(log.has("large than 3200000"), c.error_line) << c.baud;
    EXPECT_EQ(log.has("SetBaud "), c.baud != 0) << c.baud;
  }
}

// Bit 1 is the enable flag and bit 2 the valid flag. Disabling gives 0b100 at either address,
// while enabling gives 0b110 at 0x801000 but 0b010 at 0x800000. With no burn address yet, both
// bits stay 0 and a line is logged, so the address has to be set first.
TEST(ImageHead, DribbleBits) {
  struct Case {
    int64_t burnaddr, enable, bits;  // bits 1 and 2 of reserved word 0
  } cases[] = {{0x801000, 1, 0b110}, {0x800000, 1, 0b010}, {0x800000, 0, 0b100}, {0x801000, 0, 0b100}, {0, 1, 0}};
  for (const auto& c : cases) {
    testing_host::LogCapture log;
    ImageHead h;
    h.imgbody.burnaddr = c.burnaddr;
    h.UpdateRsv0DribbleCfg(c.enable);
    EXPECT_EQ(h.reserved0.reserved0() & 0b110, c.bits) << c.burnaddr << " " << c.enable;
    EXPECT_EQ(log.has("UpdateDribbleCfg before burnaddr config"), c.burnaddr == 0);
  }
}

TEST(ImageHead, SecondBootloaderHeadAddress) {
  ImageHead h;
  h.reserved1 = 0x12345678;
  // The top byte 0x12 is kept and the low 24 bits become 0x800000. Reading the address back shifts
  // those 24 bits left by 8, which gives 0x80000000, a value the validity check refuses just as it
  // refuses 0.
  EXPECT_EQ(h.SetNornamlBl2RamHdFlgToRsv1(), 0x12800000);
  EXPECT_EQ(h.GetSecBl2BnHdAdFrRsv1(), 0x80000000);
  EXPECT_EQ(ImageHead::ChkSecBl2BnHdAdValidFrRsv1(0x80000000), 0);
  EXPECT_EQ(ImageHead::ChkSecBl2BnHdAdValidFrRsv1(0), 0);
  // 0x7FFFFF << 8 is 0x7FFFFF00, the highest address the 24 bits can give below the refused
  // 0x80000000.
  h.reserved1 = 0x7FFFFF;
  EXPECT_EQ(ImageHead::ChkSecBl2BnHdAdValidFrRsv1(h.GetSecBl2BnHdAdFrRsv1()), 1);
  h.reserved1 = 0x10;
  EXPECT_EQ(h.GetSecBl2BnHdAdFrRsv1(), 0x1000);
}

// The type byte is 0xAA for 1, 0xDD for 2 and 0xEE for other numbers; the second argument picks
// the algorithm. Type 7 is therefore still hashed with SHA-256. The byte is stored before hashing,
// since the digest covers it.
TEST(ImageHead, HeaderHashAgainstCoreutils) {
  struct Case {
    int64_t hashtype, is224, type_byte;
  } cases[] = {{1, 0, 0xAA}, {2, 1, 0xDD}, {0, 0, 0xEE}, {7, 0, 0xEE}};
  for (const auto& c : cases) {
    ImageHead h = busy_header();
    h.UpdateHashIH(c.hashtype, c.is224);
    EXPECT_EQ(h.ctlinfo.hashtype, c.type_byte);
    ASSERT_EQ(h.hashih.size(), 32u);
    Bytes zeroed = h.to_bytes();
    // The hash field cannot cover itself, so it counts as 32 zero bytes at offsets 32 to 63.
    std::fill(zeroed.begin() + 32, zeroed.begin() + 64, 0);
    std::string sum = run_sum(c.is224 ? "sha224sum" : "sha256sum", zeroed);
    if (c.is224) {
      EXPECT_EQ(to_hex(std::span(h.hashih).first(28)), sum);
      EXPECT_EQ(Bytes(h.hashih.begin() + 28, h.hashih.end()), Bytes(4, 0));
    } else {
      EXPECT_EQ(to_hex(h.hashih), sum);
    }
  }
}

TEST(ImageHead, AgentStubHashZeroesControlAndReservedWords) {
  ImageHead h = busy_header();
  h.UpdSignAgHashIHStubTest(1, 0);
  Bytes data = h.to_bytes();
  // This form also leaves out bytes 20 to 31, the control word and both reserved words. Those can
  // change later without breaking the hash.
  std::fill(data.begin() + 20, data.begin() + 64, 0);
  EXPECT_EQ(h.hashih, support::sha256(data));
}

TEST(ImageHead, PatchBytesFromOsprin) {
  // The patch bytes are process-wide state. The test puts nullopt back at its end so that later
  // tests do not pick them up.
  osprin::SetGppBytes(Bytes{1, 2, 3, 4, 5});
  ImageHead h;
  h.UpdateGpp();
  Bytes b = h.to_bytes();
  EXPECT_EQ(b.size(), 277u);
  EXPECT_EQ(to_hex(std::span(b).subspan(256, 8)), "485450" "4f05000000");
  // Announced before the hash: covered by it.
  h.UpdateHashIH(1, 0);
  Bytes zeroed = h.to_bytes();
  std::fill(zeroed.begin() + 32, zeroed.begin() + 64, 0);
  EXPECT_EQ(h.hashih, support::sha256(zeroed));

  // An empty patch counts as none: UpdateGpp leaves the reserved area alone and the header keeps
  // its plain 272 bytes.
  osprin::SetGppBytes(Bytes{});
  ImageHead none;
  none.UpdateGpp();
  EXPECT_EQ(none.lenth(), 272);
  EXPECT_EQ(none.reservearea.ReservedAreaId, 0);
  osprin::SetGppBytes(std::nullopt);
}

TEST(ImageHead, ShaBytesOverWrite) {
  EXPECT_EQ(ImageHead::ShaBytesOverWrite(Bytes(32, 9), 0), Bytes(32, 9));
  // With the flag set the input must be a 28-byte SHA-224 digest, which is padded with four zeros
  // to the field's 32. With the flag clear it passes through as it is.
  Bytes wide = ImageHead::ShaBytesOverWrite(Bytes(28, 9), 1);
  EXPECT_EQ(wide.size(), 32u);
  EXPECT_EQ(Bytes(wide.begin() + 28, wide.end()), Bytes(4, 0));
  try {
    ImageHead::ShaBytesOverWrite(Bytes(32, 9), 1);
    FAIL();
  } catch (const support::ValueError& e) {
    EXPECT_STREQ(e.what(), "imghd sha_bytes 32 not match 224");
  }
}

// In these words the last byte is the sum of the first byte's two digits and the two counts,
// modulo 256: 15 + 5 + 20 + 30 = 70 = 0x46. With 200 and 100 the sum is 320, which leaves 0x40.
TEST(UpgradeControl, BootRomWord) {
  BRDldUpgCtrl c;
  EXPECT_EQ(to_hex(c.to_bytes()), "f5050a23");
  c.SetWait100msCnt(20, 30);
  EXPECT_EQ(to_hex(c.to_bytes()), "f5141e46");
  c.SetWait100msCnt(200, 100);
  EXPECT_EQ(to_hex(c.to_bytes()), "f5c86440");
  // The setter takes any count; one that does not fit a byte fails only when the word is encoded.
  c.SetWait100msCnt(256, 1);
  EXPECT_THROW(c.to_bytes(), support::OverflowError);
  c.clear();
  EXPECT_EQ(to_hex(c.to_bytes()), "00000000");
}

// The AP size in MiB fills the second byte and the CP size the upper digit of the first, where 15
// stands for a size of 0. The default 1604000b thus means 4 and 1, and its last byte is 1 + 6 + 4
// = 11. A misaligned size keeps the old value, but a refused AP size of 0 leaves 0 in the field.
TEST(UpgradeControl, AgentWord) {
  AgDldUpgCtrl c;
  EXPECT_EQ(to_hex(c.to_bytes()), "1604000b");
  struct Case {
    bool ap;
    int64_t bytes, ret, mb;
  } cases[] = {{true, 0x400000, 0, 4},
               {true, 0x480000, tessary::ParameterError, 4},
               {true, 0, tessary::ParameterError, 0},
               {false, 0, 0, 15},
               {false, 0x80000, tessary::ParameterError, 1},
               {false, 0x200000, 0, 2}};
  for (const auto& k : cases) {
    AgDldUpgCtrl w;
    testing_host::LogCapture log;
    int64_t ret = k.ap ? w.SetAPFlhSize(k.bytes) : w.SetCPFlhSize(k.bytes);
    EXPECT_EQ(ret, k.ret) << k.bytes;
    EXPECT_EQ(k.ap ? w.APFlashSizeMB : w.CPFlashSizeMB, k.mb) << k.bytes;
    if (k.bytes == 0x480000) {
      EXPECT_TRUE(log.has("SetAPFlhSize 0x480000 not aligned"));
    }
  }
  AgDldUpgCtrl no_cp;
  ASSERT_EQ(no_cp.SetCPFlhSize(0), 0);
  EXPECT_EQ(to_hex(no_cp.to_bytes()), "f604" "0019");
  AgDldUpgCtrl big;
  big.SetAPFlhSize(0x800000);
  big.SetCPFlhSize(0);
  EXPECT_EQ(to_hex(big.to_bytes()), "f608001d");
  // 16 MiB is aligned, so the setter returns 0, but 16 needs five bits and the CP size has four.
  EXPECT_EQ(big.SetCPFlhSize(16 << 20), 0);  // accepted, but does not fit the word
  EXPECT_THROW(big.to_bytes(), support::OverflowError);
  big.clear();
  EXPECT_EQ(to_hex(big.to_bytes()), "00000000");
}

// Bytes 16 to 19 of the descriptor have three possible sources: reserve0, the boot-ROM control or
// the agent control. The set flags choose which one is written, and the steps below switch between
// them on one object.
TEST(ImagebodyInfo, EncodingAndUpgradeControls) {
  ImagebodyInfo b;
  Bytes fresh = b.to_bytes();
  ASSERT_EQ(fresh.size(), 192u);
  EXPECT_EQ(to_hex(std::span(fresh).first(16)), "494d424f000000000000010400000000");
  EXPECT_EQ(Bytes(fresh.begin() + 16, fresh.end()), Bytes(176, 0));

  b.reserve0 = {9, 8, 7, 6};
  auto br = std::make_shared<BRDldUpgCtrl>();
  EXPECT_EQ(b.SetBRDldUpgCtrl(br, 1), 0);
  EXPECT_EQ(hex_at(b.to_bytes(), 16, 4), "f5050a23");
  EXPECT_EQ(b.tBRDldUpgCtrl, br);  // the caller's object, not a copy

  // The agent control is refused while the boot-ROM one is set.
  auto ag = std::make_shared<AgDldUpgCtrl>();
  EXPECT_EQ(b.SetAgDldUpgCtrl(ag, 1), tessary::ParameterError);
  EXPECT_EQ(hex_at(b.to_bytes(), 16, 4), "f5050a23");
  // Flag 0 clears the descriptor's own control and does not adopt the object passed in, so ag
  // keeps its default word.
  EXPECT_EQ(b.SetAgDldUpgCtrl(ag, 0), 0);
  EXPECT_EQ(to_hex(b.tAgDldUpgCtrl->to_bytes()), "00000000");
  EXPECT_EQ(to_hex(ag->to_bytes()), "1604000b");

  // Decoding gives both flags 0 and the same bytes.
  Bytes set = b.to_bytes();
  // The encoded bytes do not say which control they came from. Decoding therefore keeps the word
  // as plain reserved bytes, and encoding gives it back unchanged.
  ImagebodyInfo d;
  d.from_bytes(set);
  EXPECT_EQ(d.bBRDldUpgCtrlSetFlag, 0);
  EXPECT_EQ(d.to_bytes(), set);

  // Clearing works on the object adopted earlier, so the caller's br becomes all zeros too. With
  // the flag off, reserve0 shows through again.
  EXPECT_EQ(b.SetBRDldUpgCtrl(nullptr, 0), 0);
  EXPECT_EQ(hex_at(b.to_bytes(), 16, 4), "09080706");
  EXPECT_EQ(to_hex(br->to_bytes()), "00000000");

  ImagebodyInfo a;
  EXPECT_EQ(a.SetAgDldUpgCtrl(std::make_shared<AgDldUpgCtrl>(), 1), 0);
  EXPECT_EQ(hex_at(a.to_bytes(), 16, 4), "1604000b");

  ImagebodyInfo s;
  s.SetIdentifier(DKBIDENTIFIER);
  EXPECT_EQ(hex_at(s.to_bytes(), 0, 4), "49424b44");
  // The digest is stored without widening: 28 bytes instead of 32 shorten the descriptor from 192
  // to 188. Callers have to pad it first.
  s.SetHashValue(Bytes(28, 1));
  EXPECT_EQ(s.lenth(), 188);
}

TEST(ImagebodyInfo, ShortInputAndCopies) {
  ImagebodyInfo b;
  // The four leading words need 16 bytes. Past them, a short input just leaves the later fields
  // short: of 40 bytes, 16 + 4 + 12 are used up and hashv gets the last 8.
  EXPECT_THROW(b.from_bytes(Bytes(15, 1)), support::IndexError);
  ImagebodyInfo c;
  c.from_bytes(Bytes(40, 1));
  EXPECT_EQ(c.reserve1_3.size(), 12u);
  EXPECT_EQ(c.hashv.size(), 8u);
  EXPECT_TRUE(c.ecdsasign.empty());

  // A copy owns its controls.
  ImagebodyInfo copy = b;
  copy.tAgDldUpgCtrl->APFlashSizeMB = 9;
  EXPECT_EQ(b.tAgDldUpgCtrl->APFlashSizeMB, 4);
}

// With the flag set the key must be 56 bytes (448 bits), and eight zeros bring it to the field's
// 64. With the flag clear any length passes unchanged.
TEST(ImagebodyInfo, PubKeyBytesOverWrite) {
  Bytes k = ImagebodyInfo::PubKeyBytesOverWrite(Bytes(56, 3), 1);
  ASSERT_EQ(k.size(), 64u);
  EXPECT_EQ(Bytes(k.begin() + 56, k.end()), Bytes(8, 0));
  EXPECT_EQ(ImagebodyInfo::PubKeyBytesOverWrite(Bytes(10, 3), 0), Bytes(10, 3));
  try {
    ImagebodyInfo::PubKeyBytesOverWrite(Bytes(64, 3), 1);
    FAIL();
  } catch (const support::ValueError& e) {
    EXPECT_STREQ(e.what(), "imgbd pubkey_org 64 not match 448");
  }
}

// Numbers are little endian. getint takes any length that fits 64 bits and gives 0 for no bytes,
// while getint_hex has no upper limit and drops leading zeros. getint32 and getint64 need their
// full width; getint32 ignores what follows it.
TEST(ImageHelpers, Integers) {
  EXPECT_EQ(getint(from_hex("0102")), 0x0201u);
  EXPECT_EQ(getint(from_hex("00000080")), 0x80000000u);
  EXPECT_EQ(getint(Bytes{}), 0u);
  EXPECT_EQ(getint_hex(Bytes(9, 0xFF)), "ffffffffffffffffff");
  EXPECT_EQ(getint_hex(from_hex("0a00")), "a");
  EXPECT_EQ(getint_hex(Bytes{}), "0");
  EXPECT_THROW(getint(Bytes(9, 0xFF)), support::OverflowError);
  EXPECT_EQ(getint32(from_hex("785634129a")), 0x12345678u);
  EXPECT_THROW(getint32(from_hex("785634")), support::IndexError);
  EXPECT_EQ(getint64(from_hex("0100000002000000")), 0x0000000200000001ULL);
  EXPECT_THROW(getint64(Bytes(7, 0)), support::IndexError);
  EXPECT_EQ(trans(from_hex("01ab")), "b'\\x01\\xab'");
  EXPECT_EQ(trans(Bytes{}), "b''");
}

// Python's ntpath is the reference for finding the extension. Both slashes separate directories, a
// dot in a directory name does not count, and leading dots of a file name start no extension, so
// ".hidden" becomes ".hidden.img". Only the last extension is replaced: "fw.tar.gz" gives
// "fw.tar.img".
TEST(ImageHelpers, ImageNamesMatchNtpath) {
  const std::vector<std::string> paths = {"fw.bin",     "out\\fw.tar.gz", "dir.old\\fw", ".hidden",  "fw.img",
                                          "a/b.c/d",    "a/b.c/d.e",      "x\\..y",      "dir/",     "",
                                          "trail.",     "c:\\x\\y.bin",   "a.b\\c/d.f",  "..double"};
  std::string script = "import ntpath\n";
  for (const auto& p : paths) {
    script += "r=ntpath.splitext(" + support::py::repr_str(p) + ")[0]; print(repr(r+'.img'), repr(r+'.bin'))\n";
  }
  auto expected = testing_host::run_python_lines(script);
  // Stops here if a line is missing, since the loop below indexes both lists together.
  ASSERT_EQ(expected.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(support::py::repr_str(GetImgName(paths[i])) + " " + support::py::repr_str(GetImgPath(paths[i])),
              expected[i])
        << paths[i];
  }
  EXPECT_EQ(GetImgName("dir.old\\fw"), "dir.old\\fw.img");
  EXPECT_EQ(GetImgPath("fw.img"), "fw.bin");
}
