// Shared constants: the replaceable flash windows and the result-code texts.
#include <gtest/gtest.h>

#include <set>

#include "common/tessary.h"
#include "args/args.h"

using namespace tessary;

namespace {

tessary::FlashWindowCfg windows(int64_t ap_size, int64_t cp_size, int64_t cp_base) {
  return {ap_size, cp_size, cp_base};
}

// Every test starts and ends with the initial windows.
class FlashWindows : public ::testing::Test {
 protected:
  void SetUp() override { ConstUpdateFromCfg(windows(0x400000, 0x100000, 0x8800000)); }
  void TearDown() override { SetUp(); }
};

}  // namespace

TEST_F(FlashWindows, UpdateReportsWhatChanged) {
  struct Step {
    int64_t ap, cp, base, updated;
  };
  const Step steps[] = {
      {0x400000, 0x100000, 0x8800000, 0},  // the preload defaults change nothing
      {0x200000, 0x100000, 0x8800000, 1},
      {0x200000, 0x100000, 0x8800000, 0},
      {0x100000, 0x200000, 0x9000000, 7},
      {0x100000, 0x200000, 0x9000000, 0},
      {0x400000, 0x200000, 0x8800000, 5},  // back to initial values for AP size and CP base
      {0x400000, 0, 0x8800000, 2},         // an empty CP window is bound like any value
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.updated);
    EXPECT_EQ(ConstUpdateFromCfg(windows(s.ap, s.cp, s.base)), s.updated);
    EXPECT_EQ(APFlashMaxSize(), s.ap);
    EXPECT_EQ(CPFlashMaxSize(), s.cp);
    EXPECT_EQ(CPFlashBaseAddr(), s.base);
  }
  EXPECT_EQ(APFlashBaseAddr, 0x800000);
  EXPECT_EQ(CPFlashDefSize1M, 0x100000);
}

TEST(ResultCodes, ErrorInfoEdges) {
  struct Case {
    int64_t code;
    std::string text;
  };
  const Case cases[] = {
      {int64_t{0}, ""},  // success has no text
      {int64_t{0x69}, ""},
      {int64_t{0x1033}, ""},
      {int64_t{0x1110}, ""},
      {int64_t{0x1126}, ""},
      {int64_t{0x3000}, "UnknownExceptError error"},
      {int64_t{0x2003}, "line busy"},
      {int64_t{0x80}, "command  mismatch "},
      {int64_t{0x81}, "command id error "},
      {int64_t{0x9B}, "len of msg crc check fail"},
      {int64_t{0x9A}, "msg crc check fail"},
      {int64_t{1}, ""},
      {int64_t{0x9D}, ""},
      {int64_t{0x1034}, ""},
      {int64_t{0xFFFFFFFF}, ""},
      {int64_t{-2}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(GetErrorInfo(c.code), c.text);
  }
}

TEST(ResultCodes, TableIsCompleteAndOrdered) {
  auto codes = ResultCodes();
  ASSERT_EQ(codes.size(), 78u);
  std::set<int64_t> values;
  int without_text = 0;
  for (const auto& c : codes) {
    values.insert(c.value);
    if (c.text.empty()) ++without_text;
    EXPECT_EQ(GetErrorInfo(c.value), c.text) << c.name;
  }
  EXPECT_EQ(values.size(), 78u);
  EXPECT_EQ(without_text, 4);
  EXPECT_EQ(codes.front().name, "ParameterError");
  EXPECT_EQ(codes.back().name, "UnknownExceptError");

  // Result codes sit between the protocol test switch and the port filters.
  auto consts = Constants();
  size_t magic = 0, filter = 0;
  for (size_t i = 0; i < consts.size(); ++i) {
    if (consts[i].name == "TestProtocolMagic") magic = i;
    if (consts[i].name == "MaxFilterExplicitCom") filter = i;
  }
  EXPECT_EQ(consts[magic + 1].name, "ParameterError");
  EXPECT_EQ(filter, magic + 1 + codes.size());
  std::set<std::string_view> names;
  for (const auto& c : consts) names.insert(c.name);
  EXPECT_EQ(names.size(), consts.size());
  EXPECT_EQ(names.count("APFlashMaxSize"), 0u);  // served from the shared state, never as a copy
}
