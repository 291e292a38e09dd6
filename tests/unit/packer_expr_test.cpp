/*
 * Checks how #define values are turned into numbers, from header text through infix parsing to
 * postfix evaluation. EvalHeaderDefine is tested end to end against values that gcc computes from
 * the same header, and then against definitions it must refuse. ParseExpression and EvaluateRpn
 * are also called directly, to pin the token order and the exact error texts. The last test covers
 * the region word that EvalHeaderDefine derives from the macro's name alone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "packer/expr.h"
#include "packer_test_util.h"
#include "support/process.h"

namespace {

using brenko::EvalHeaderDefine;
using brenko::EvaluateRpn;
using brenko::ParseExpression;

// Definitions that are valid C as well: gcc computes the reference values.
const char* kHeader = R"(/* memory map; FLASH_APP_ADDR is named in this comment */
#define FLASH_BASE 0x8000
#define FLASH_APP_ADDR (FLASH_BASE + 0x1000)
#define CHAIN FLASH_APP_ADDR
#define SUM (0x1000 + 0x20)
#define LEFT 8 - 2 - 1
#define PREC 1 + 2 * 3
#define NOT0 ~0
#define NOT1 ~1
#define BITS (0xF0 | 0x0F) ^ 0x3C & 0xFF
#define DIVS ((8 / 3) + (8 % 3))
#define WIDE 0x10000000UL * 0x30
#define OCT 020
#define DEC 10
#define HEXUL 0x10000000UL
#define NESTED ((SUM) * 2 - (LEFT))  // trailing comment
#define FRAC 1.5
)";

// Not every entry fails: PLAIN and IMPLICIT evaluate, and the test below expects their values.
// LOOP_A and LOOP_B refer to each other, so expansion has to notice the cycle to end at all.
const char* kBad = R"(#define NEG -1
#define SHIFT 1 << 4
#define NOTNOT ~~1
#define TWO 1 2 + 0
#define PLAIN 1 2
#define EMPTYP ()
#define OPEN (1 + (2)
#define CLOSE (1 + 1))
#define COMMA 1,2 + 0
#define DIV0 1 / (2 - 2)
#define MOD0 5 % 0
#define UNDEF (NOT_THERE + 1)
#define SELF (SELF + 1)
#define LOOP_A (LOOP_B + 1)
#define LOOP_B (LOOP_A + 1)
#define NOVALUE
#define IMPLICIT 2(3) + 0
)";

// Comparing with gcc checks precedence and grouping without hand-computed values. BITS, for
// example, is 0xFF ^ (0x3C & 0xFF), which is 195, and LEFT must group from the left to give 5.
TEST(Expression, MacroValuesMatchGcc) {
  std::string dir = packer_test::TempDir();
  std::string header = packer_test::WriteText(dir + "/mem.h", kHeader);
  const std::vector<std::string> names = {"FLASH_BASE", "FLASH_APP_ADDR", "CHAIN", "SUM", "LEFT", "PREC", "NOT0",
                                          "NOT1", "BITS", "DIVS", "WIDE", "OCT", "DEC", "HEXUL", "NESTED"};
  std::string c = "#include <stdio.h>\n#include \"mem.h\"\nint main(void) {\n";
  // The two casts keep the low 32 bits, matching the uint32_t result: ~0 prints as 4294967295, and
  // WIDE, which is 0x300000000, prints as 0.
  for (const auto& n : names) c += "  printf(\"%u\\n\", (unsigned)(unsigned long long)(" + n + "));\n";
  c += "  return 0;\n}\n";
  packer_test::WriteText(dir + "/eval.c", c);
  ASSERT_TRUE(support::run_process({"gcc", "-w", "-o", dir + "/eval", dir + "/eval.c"}).ok());
  support::ProcessOptions opt;
  opt.stdout_path = dir + "/eval.out";
  ASSERT_TRUE(support::run_process({dir + "/eval"}, opt).ok());
  std::ifstream out(opt.stdout_path);
  // The program printed one line per name in this same order, so the two loops must walk the same
  // list.
  for (const auto& n : names) {
    std::string want;
    std::getline(out, want);
    uint32_t value = 0;
    std::string region;
    ASSERT_TRUE(EvalHeaderDefine({header}, n, value, region)) << n;
    EXPECT_EQ(std::to_string(value), want) << n;
  }
  uint32_t v = 0;
  std::string region;
  // With no operator in it, 1.5 is read only up to the point.
  EXPECT_TRUE(EvalHeaderDefine({header}, "FRAC", v, region));
  EXPECT_EQ(v, 1u);
}

TEST(Expression, FailuresAreReported) {
  std::string dir = packer_test::TempDir();
  std::string header = packer_test::WriteText(dir + "/bad.h", kBad);
  // MISSING is defined nowhere in the header and NOVALUE has an empty body; both must be reported,
  // not read as zero.
  for (const char* name : {"NEG", "SHIFT", "NOTNOT", "TWO", "EMPTYP", "OPEN", "CLOSE", "COMMA", "DIV0", "MOD0",
                           "UNDEF", "SELF", "LOOP_A", "NOVALUE", "MISSING"}) {
    uint32_t v = 0;
    std::string region;
    EXPECT_FALSE(EvalHeaderDefine({header}, name, v, region)) << name;
  }
  uint32_t v = 0;
  std::string region;
  // A number directly before a parenthesis multiplies it: 2 * 3 + 0.
  EXPECT_TRUE(EvalHeaderDefine({header}, "IMPLICIT", v, region));
  EXPECT_EQ(v, 6u);
  // Without an operator the definition is read as a number up to its first non-digit.
  EXPECT_TRUE(EvalHeaderDefine({header}, "PLAIN", v, region));
  EXPECT_EQ(v, 1u);
  // Listing the header twice defines the name twice, and an ambiguous name is refused even though
  // both definitions agree.
  EXPECT_FALSE(EvalHeaderDefine({header, header}, "IMPLICIT", v, region));
}

TEST(Expression, ParserErrorsAndPostfixForm) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {{"-1", "Unknown token found"},     {"1 << 4", "Unknown token found"},
               {"1 2", "Missing operator"},       {"()", "Missing argument"},
               {"(1", "Found unclosed '('"},      {"1)", "Found excess '('"},
               {"1,2", "Found ',' not inside function arguments"}};
  for (const auto& c : cases) {
    try {
      ParseExpression(c.text);
      // Reached only if nothing was thrown; without it, wrongly accepted text would pass
      // unnoticed.
      ADD_FAILURE() << c.text;
    } catch (const brenko::parse_error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
  std::string postfix;
  // Multiplication binds tighter, so its operator is emitted before the plus.
  for (const auto& t : ParseExpression("1 + 2 * 3")) postfix += t.text + " ";
  EXPECT_EQ(postfix, "1 2 3 * + ");
  // The parser also accepts ~ after an operand, where it applies to the whole sum. Evaluation runs
  // in 64 bits, hence the wide constant.
  EXPECT_EQ(EvaluateRpn(ParseExpression("1 + 2 ~")), ~uint64_t{3});  // postfix complement of the sum
  try {
    // The first ~ is evaluated before any operand has been pushed, so the error is about
    // arguments, not syntax.
    EvaluateRpn(ParseExpression("~~1"));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not enough arguments (have 0) for function '~' (want 1)");
  }
}

// An existing word keeps its case, as app does, but sram comes back in upper case.
TEST(Expression, RegionWord) {
  struct Case {
    const char* name;
    const char* region;
  } cases[] = {{"FLASH_APP_ADDR", "APP"}, {"flash_app", "app"}, {"PSRAM_BASE", "PSRAM"},
               {"sram", "SRAM"},          {"FLASH", ""},        {"AP_FLASH_ADDR", "AP"}};
  for (const auto& c : cases) {
    uint32_t v = 0;
    std::string region = "unchanged";
    // The header does not exist and the status is ignored on purpose: the region is set even when
    // the lookup fails, and a name without one overwrites the old text with an empty string.
    EvalHeaderDefine({"/nonexistent.h"}, c.name, v, region);
    EXPECT_EQ(region, c.region) << c.name;
  }
}

}  // namespace
