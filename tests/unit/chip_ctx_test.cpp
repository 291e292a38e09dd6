// Chip contexts: the feedback record parser, the secure command-id word and
// the negotiation's view of the secure-download context.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "flash/lines/chip_ctx.h"
#include "helpers/host_python.h"
#include "platform/ventry.h"
#include "product/asso_frames.h"
#include "support/hex.h"

using namespace torvane;
using support::Bytes;

namespace {

// The tag fills bytes 0 to 6, so it needs seven characters. The variant word takes bytes 16 to 19,
// which is why a record shorter than 20 bytes goes without it; what remains is 0xEE filler.
Bytes record(const char* tag, uint32_t variant, size_t len = 32) {
  Bytes b(len, 0xEE);
  std::copy(tag, tag + 7, b.begin());
  if (len >= 20) support::store_u32(b.data() + 16, variant);
  return b;
}

// The lines a call writes, each without its time stamp.
std::string logged(const std::function<void()>& call) {
  testing::internal::CaptureStderr();
  call();
  const std::string out = testing::internal::GetCapturedStderr();
  // The group holds the line break before a stamp and $1 puts it back, so the stamp goes but the
  // message keeps its own breaks, such as the " \n \n" endings compared below.
  return std::regex_replace(out, std::regex(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )"), "$1");
}

}  // namespace

TEST(CatchedChipInfo, FeedbackRecord) {
  struct Case {
    Bytes rec;
    int64_t id;
    const char* text;
    int64_t sec224;
  };
  // Lengths 32 and 40 are accepted and 31 is refused, so 32 is the least. An unknown variant,
  // another tag or an empty record must leave id 0, an empty text and sec224 0.
  const Case cases[] = {
      {record("qv305m2", 0), ChipId_305M2_V0, "m2v0", 1},
      {record("qv305m2", 1), ChipId_305M2_V1, "m2v1", 0},
      {record("qv305m2", 2, 40), ChipId_305M2_V2, "m2v2", 0},
      {record("qv305m2", 3), 0, "", 0},
      {record("qv305m3", 1), 0, "", 0},
      {record("qv305m2", 1, 31), 0, "", 0},
      {Bytes{}, 0, "", 0},
  };
  for (const auto& c : cases) {
    CatchedChipInfo info("Thread0");
    // Starting from variant 0 sets the id, the text and sec224 to non-empty values. On a fresh
    // object the refused rows would pass even if the parser returned early and left old values
    // standing.
    info.UpdCatchedInfoByFdBkData(record("qv305m2", 0));  // a previous identity is cleared first
    info.UpdCatchedInfoByFdBkData(c.rec);
    EXPECT_EQ(info.tCachedChipIdEnumVal, c.id) << support::to_hex(c.rec);
    EXPECT_EQ(info.GetCatchedChipIdStr(), c.text);
    EXPECT_EQ(info.GetChipSec224(), c.sec224);
  }
}

TEST(FlashBl1SecDldCtx, SecureWordAndNegotiationRecord) {
  FlashBl1SecDldCtx ctx("Thread0");
  // Before a sign is applied the low byte reads 255 and the negotiation counts as pending.
  EXPECT_EQ(ctx.GeBl1tLPCSecCIDV(), 255);
  EXPECT_EQ(ctx.ChkBl1DldCtxNegoPend(), 1);
  Bytes sign(64);
  for (size_t i = 0; i < 64; ++i) sign[i] = static_cast<uint8_t>(i * 3);
  ctx.ApplyAgentSign(sign);
  // The expected word is worked out apart from the C++ code: a right-shifting CRC-8 (0x8C, start
  // 0) over the 64 sign bytes in the low byte, and 0x5C in the byte above it.
  const auto want = testing_host::run_python_lines(
      "def crc8(b):\n"
      "  c=0\n"
      "  for x in b:\n"
      "    c^=x\n"
      "    for _ in range(8): c=(c>>1)^0x8C if c&1 else c>>1\n"
      "  return c\n"
      "print(crc8(bytes((i*3)&0xff for i in range(64))) | (0x5C << 8))\n");
  EXPECT_EQ(std::to_string(ctx.GetMapBl1SecLpcCId()), want.at(0));
  EXPECT_EQ(ctx.GeBl1tLPCSecCIDV(), ctx.GetMapBl1SecLpcCId() & 0xFF);
  EXPECT_EQ(ctx.GetBl1LPCSecNCIDV(), 0x5C);
  EXPECT_EQ(ctx.ChkBl1SecDldCfgSup(), 1);

  // The same object seen through the interface the negotiation works on, so what is recorded
  // through nego must show in the getters of ctx.
  osmund::Bl1SecDldNegoCtx& nego = ctx;
  EXPECT_EQ(nego.NegoSignBytes(), sign);
  nego.NegoSucceeded(2);
  EXPECT_EQ(ctx.ChkBl1SecDldLastNegoSuc(), 1);
  EXPECT_EQ(ctx.ChkBl1LastNegoRspSecMd(), 0);  // only mode 1 is the secure mode
  nego.NegoSucceeded(1);
  EXPECT_EQ(ctx.ChkBl1LastNegoRspSecMd(), 1);
  nego.NegoFailed();
  EXPECT_EQ(ctx.ChkBl1SecDldLastNegoSuc(), 0);
  EXPECT_EQ(ctx.ChkBl1LastNegoRspSecMd(), 1);  // the mode stays as last recorded

  FlashSecCtlCtx sec("Thread0");
  sec.SetFeedBackSecEn(1);
  sec.SetFeedBackPubK(Bytes(64, 1));
  sec.reset();
  EXPECT_EQ(sec.GetFeedBackSecEn(), 0);
  EXPECT_TRUE(sec.chip_feedback_pubkey.empty());
}

TEST(ChipContexts, FeedbackLogTexts) {
  // Several expected lines are debug lines, so the level is lowered first and put back to Info at
  // the end for the tests that follow.
  ventry::LogMgr::setLevel(ventry::Level::Debug);
  FlashSecCtlCtx sec("Thread0");
  CatchedChipInfo info("Thread0");
  args::Args args;
  args.tTransPara = std::make_shared<args::TransParaClass>(halvery::NewTransPara());
  struct Case {
    std::function<void()> call;
    std::string want;
  };
  // The rows share sec and info and run in order. The record with the unknown variant 3 must write
  // nothing at all, hence the empty text.
  const Case cases[] = {
      {[&] { sec.SetFeedBackSecEn(1); }, "[Thread0] INFO SetFeedBackSecEn :1 \n \n"},
      {[&] { sec.SetFeedBackPubK(Bytes{0x01, 0xAB, 0x00}); },
       "[Thread0] INFO SetFeedBackPubK  pubkey:b'\\x01\\xab\\x00' \n \n"},
      {[&] { sec.SetFdBackComprssPubK(Bytes{0x02, 0x7F}); },
       "[Thread0] INFO SetFdBackComprssPubK  pubkey:b'\\x02\\x7f' \n \n"},
      {[&] { sec.LoadSecCtlCfg(args); }, "[Thread0] DEBUG LoadSecCtlCfg pre_sec_verify_en 0\n"},
      {[&] { info.UpdCatchedInfoByFdBkData(record("qv305m2", 0)); },
       "[Thread0] DEBUG UpdCatchedInfoByFdBkData m2v0 \n \n"},
      {[&] { info.UpdCatchedInfoByFdBkData(record("qv305m2", 1)); },
       "[Thread0] DEBUG UpdCatchedInfoByFdBkData m2v1 \n \n"},
      {[&] { info.UpdCatchedInfoByFdBkData(record("qv305m2", 2)); },
       "[Thread0] DEBUG UpdCatchedInfoByFdBkData m2v2 \n \n"},
      {[&] { info.UpdCatchedInfoByFdBkData(record("qv305m2", 3)); }, ""},
      {[&] { info.GetCatchedChipSupRomVer(); },
       "[Thread0] DEBUG GetCatchedChipSupRomVer 1, romver_parainfo_exist 0\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(logged(cases[i].call), cases[i].want) << "case " << i;
  ventry::LogMgr::setLevel(ventry::Level::Info);
}
