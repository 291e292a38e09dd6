// The host-compatible text rules, checked against the host interpreter itself.
#include <gtest/gtest.h>

#include "helpers/host_python.h"
#include "support/errors.h"
#include "support/fit.h"
#include "support/hex.h"
#include "support/pytext.h"

namespace py = support::py;
using testing_host::run_python_lines;

namespace {

// One call of the host's int(text, base); base 0 lets the prefix of the text choose the base.
struct IntCase {
  std::string text;
  int base;
};

// The rows sit on the edges of the host's grammar: underscores only between digits or after a
// prefix, "010" refused in base 0 though "00" is accepted, and bases 1 and 37 out of range. Values
// on both sides of the signed and unsigned 64-bit limits test the overflow results. The literal
// "\x1c" "5" is split because a hex escape would otherwise take the 5 as one more digit.
const std::vector<IntCase> kIntCases = {
    {"0", 10}, {"42", 10}, {"  42\n", 10}, {"-17", 10}, {"+5", 10}, {"007", 10}, {"1_000", 10},
    {"1__0", 10}, {"_1", 10}, {"1_", 10}, {"", 10}, {"  ", 10}, {"12a", 10}, {"0x10", 10},
    {"ff", 16}, {"0xff", 16}, {"0XFF", 16}, {"0x_ff", 16}, {"0x", 16}, {"-0x80000000", 16},
    {"FFFFFFFF", 16}, {"100000000", 16}, {"123456789abcdef0123456789", 16}, {"-1", 16},
    {"0x10", 0}, {"0o17", 0}, {"0b101", 0}, {"010", 0}, {"00", 0}, {"0_0", 0}, {"9", 0},
    {"z", 36}, {"Z", 36}, {"777", 8}, {"0o777", 8}, {"8", 8}, {"101", 2}, {"2", 2},
    {"99999999999999999999", 10}, {"FFFFFFFFFFFFFFFF", 16}, {"10000000000000000", 16}, {"-0", 10}, {"-9223372036854775808", 10}, {"9223372036854775808", 10},
    {"\x1c" "5", 10}, {"5\x0b", 10}, {"1", 37}, {"1", 1}, {"it's", 10}, {"q\"", 10},
    // decimal digits and blanks beyond ASCII, as the host reads them
    {"\uFF11\uFF12", 10}, {"\u0661\u0662", 10}, {"\u3000-\u0967\u0966\u2029", 10}, {"0x\uFF11f", 16},
    {"\uFF11_\uFF10", 0}, {"\uFF41", 16}, {"\u00B2", 10}, {"\U0001D7D9", 10},
};

// Gives the three parsers' results as one line, in the form the host script prints. "-1" in base
// 16 gives "4294967295 -1 NEG", and "10000000000000000" in base 16 gives "0 OVF OVF", since 2^64
// has no low 32 bits set and fits neither 64-bit type.
std::string ours(const IntCase& c) {
  std::string masked, full, u64;
  try {
    masked = std::to_string(py::parse_int_mask32(c.text, c.base));
  } catch (const support::ValueError& e) {
    // Bad text or a bad base ends the row here with the message alone, so the wording of the error
    // is compared with the host's too.
    return std::string("ERR:") + e.what();
  }
  try {
    full = std::to_string(py::parse_int(c.text, c.base));
  } catch (const support::OverflowError&) {
    full = "OVF";
  }
  try {
    u64 = std::to_string(py::parse_uint64(c.text, c.base));
  } catch (const support::OverflowError&) {
    u64 = "OVF";
  } catch (const support::ValueError&) {
    // The text has already passed the first parser, so a ValueError at this point is read as a
    // negative number. "-0" is zero and must not land here.
    u64 = "NEG";
  }
  return masked + " " + full + " " + u64;
}

}  // namespace

TEST(PyText, IntParsingMatchesHost) {
  std::string script =
      "def run(t, b):\n"
      "    try:\n"
      "        v = int(t, b)\n"
      "    except ValueError as e:\n"
      "        return 'ERR:' + str(e)\n"
      "    full = str(v) if -2**63 <= v < 2**63 else 'OVF'\n"
      "    u64 = 'NEG' if v < 0 else str(v) if v < 2**64 else 'OVF'\n"
      "    return '%d %s %s' % (v & 0xFFFFFFFF, full, u64)\n";
  // The text travels as hex, so control characters, quotes and digits beyond ASCII reach int()
  // unchanged without depending on repr_str, which is used here only for the failure message.
  for (const auto& c : kIntCases)
    script += "print(run(bytes.fromhex('" + support::to_hex(support::to_bytes(c.text)) + "').decode(), " +
              std::to_string(c.base) + "))\n";
  auto expected = run_python_lines(script);
  ASSERT_EQ(expected.size(), kIntCases.size());
  for (size_t i = 0; i < kIntCases.size(); ++i)
    EXPECT_EQ(ours(kIntCases[i]), expected[i]) << "int(" << py::repr_str(kIntCases[i].text) << ", "
                                               << kIntCases[i].base << ")";
}

TEST(PyText, FloatParsingMatchesHost) {
  const std::vector<std::string> cases = {"1.5", " -2 ", "1e3", "1_0.5", "1__0", ".5", "5.", ".", "e5",
                                          "inf", "-Infinity", "nan", "0x10", "", "1e", "3.0e-2", "\x1c" "5", "\t7\n",
                                          "\uFF11.\u0665", "\u3000\u0663e\u0662"};
  std::string script =
      "def run(t):\n"
      "    try:\n"
      "        return repr(float(t))\n"
      "    except ValueError as e:\n"
      "        return 'ERR:' + str(e)\n";
  for (const auto& c : cases) script += "print(run(" + py::repr_str(c) + "))\n";
  auto expected = run_python_lines(script);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string got;
    try {
      // Comparing the repr instead of the number lets nan match nan, which == would refuse, and
      // checks repr_float along with the parser: " -2 " must give "-2.0".
      got = py::repr_float(py::parse_float(cases[i]));
    } catch (const support::ValueError& e) {
      got = std::string("ERR:") + e.what();
    }
    EXPECT_EQ(got, expected[i]) << cases[i];
  }
}

TEST(PyText, PercentFormattingMatchesHost) {
  using A = std::vector<py::FmtArg>;
  // host_args is the Python source of the same values as args. The two are kept in step by hand,
  // and a single value needs its trailing comma to be a tuple.
  struct Case {
    std::string fmt;
    A args;
    std::string host_args;
  };
  // Negative hex is a sign and a magnitude, not two's complement: -1 with %x is "-1", and -255
  // with %08x is "-00000ff", the sign counting towards the width. %d cuts a float towards zero, so
  // 2.9 gives 2.
  const std::vector<Case> cases = {
      {"ret=0x%08x", {int64_t{0x1234}}, "(0x1234,)"},
      {"%x", {int64_t{-1}}, "(-1,)"},
      {"%08x", {int64_t{-255}}, "(-255,)"},
      {"%#x %#X %#o", {int64_t{255}, int64_t{255}, int64_t{8}}, "(255, 255, 8)"},
      {"%d|%5d|%-5d|%05d|%+d|% d", {int64_t{7}, int64_t{7}, int64_t{7}, int64_t{-7}, int64_t{7}, int64_t{7}},
       "(7, 7, 7, -7, 7, 7)"},
      {"%.3d %.2x", {int64_t{5}, int64_t{10}}, "(5, 10)"},
      {"%s and %r", {std::string("it's"), std::string("it's")}, "(\"it's\", \"it's\")"},
      {"%s %s %s", {true, int64_t{3}, 0.1}, "(True, 3, 0.1)"},
      {"%d %d", {true, 2.9}, "(True, 2.9)"},
      {"%r", {support::Bytes{0, 'a', 0x7f, 0xff, '\'', '\\'}}, "(b\"\\x00a\\x7f\\xff'\\\\\",)"},
      {"%s", {support::Bytes{'h', 'i', '\n'}}, "(b'hi\\n',)"},
      {"%.2f|%8.3f|%-8.1f|%e|%g|%G", {3.14159, 2.5, 1.0, 12345.678, 0.00001234, 1e20},
       "(3.14159, 2.5, 1.0, 12345.678, 0.00001234, 1e20)"},
      {"%5s|%-5s|%.2s|%%|%c%c", {std::string("ab"), std::string("ab"), std::string("abc"), int64_t{65}, std::string("z")},
       "('ab', 'ab', 'abc', 65, 'z')"},
      {"%s %s %s %s", {1e16, 123456789012.0, 1e-5, -0.0}, "(1e16, 123456789012.0, 1e-5, -0.0)"},
      // %d of floats beyond 64 bits: the exact integer
      {"%d|%i|%25d|%-22d|%.21d|%+d", {1e20, -3.5e19, 1e20, -1e19, 2e19, 9.3e18},
       "(1e20, -3.5e19, 1e20, -1e19, 2e19, 9.3e18)"},
      // width and precision count characters
      {"%5s|%-4s|%.2s|%.1s|%3c|%4r", {std::string("\xc3\xa9"), std::string("\xc3\xa9"),
                                      std::string("\xc3\xa9\xc3\xa8\xc3\xa0"), std::string("\xe6\x97\xa5\xe6\x9c\xac"),
                                      std::string("\xc3\xa9"), std::string("\xc3\xa9")},
       "('\u00e9', '\u00e9', '\u00e9\u00e8\u00e0', '\u65e5\u672c', '\u00e9', '\u00e9')"},
  };
  std::string script;
  // Printing the repr of the result puts quotes around it, so padding blanks at either end, as
  // from %-5d, stay visible in the comparison.
  for (const auto& c : cases) script += "print(repr(" + py::repr_str(c.fmt) + " % " + c.host_args + "))\n";
  auto expected = run_python_lines(script);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(py::repr_str(py::format(cases[i].fmt, cases[i].args)), expected[i]) << cases[i].fmt;
}

// Too few and too many arguments are both refused. A float is an error for %x although %d accepts
// one, and a string is an error for %d.
TEST(PyText, FormatArgumentMismatchesRaiseTypeError) {
  EXPECT_THROW(py::fmt("%d %d", 1), support::TypeError);
  EXPECT_THROW(py::fmt("%d", 1, 2), support::TypeError);
  EXPECT_THROW(py::fmt("%x", 1.5), support::TypeError);
  EXPECT_THROW(py::fmt("%d", "a"), support::TypeError);
  EXPECT_EQ(py::fmt("%s=%d", "n", 3u), "n=3");
}

TEST(PyText, StringPredicates) {
  EXPECT_EQ(py::strip(" \t\x1c" "ab c\r\n"), "ab c");
  EXPECT_EQ(py::lower("AbC_1"), "abc_1");
  EXPECT_TRUE(py::isdigit("0123"));
  EXPECT_FALSE(py::isdigit(""));
  EXPECT_FALSE(py::isdigit("-1"));
  // Without a separator, runs of blanks count as one and the ends yield nothing; with one, each
  // separator cuts, so "a,,b" keeps its empty middle part.
  EXPECT_EQ(py::split("  a  b\tc "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(py::split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
}

// Full case mapping as the host's str.lower()/str.upper(); text that is not
// UTF-8 keeps the ASCII mapping.
TEST(PyText, CaseMappingMatchesHost) {
  // Many of these change length or depend on their neighbours. U+0130 lowers to two code points,
  // the sharp s uppers to "SS", and a capital sigma lowers to the final form at the end of a word
  // but to the ordinary one when it stands alone.
  const std::vector<std::string> cases = {
      "AbC_1", "\xc4\xb0", "i\xc4\xb0I", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xa3",
      "\xce\x91\xce\xa3 \xce\xa3\xce\x91", "\xce\x91\xce\xa3.", "\xc3\x9f", "\xef\xac\x81",
      "\xc5\x89", "\xc7\x85", "\xe1\xba\x9e", "\xd0\x9f\xd1\x80\xd0\xb8", "\xe2\x84\xaa",
      "\xe2\x84\xab", "\xc3\x89" "COLE", "\xf0\x90\x90\x80", "\xe2\x92\xb6", "\xce\x90",
  };
  std::string script = "for h in [";
  std::vector<std::string> ours;
  for (const std::string& c : cases) {
    script += "'" + support::to_hex(std::span(reinterpret_cast<const uint8_t*>(c.data()), c.size())) + "',";
    const std::string lo = py::lower(c), up = py::upper(c);
    ours.push_back(support::to_hex(std::span(reinterpret_cast<const uint8_t*>(lo.data()), lo.size())) + " " +
                   support::to_hex(std::span(reinterpret_cast<const uint8_t*>(up.data()), up.size())));
  }
  script +=
      "]:\n"
      "    t = bytes.fromhex(h).decode('utf-8')\n"
      "    print(t.lower().encode().hex(), t.upper().encode().hex())\n";
  // The whole vectors are compared, so a missing or extra line from the host fails as well, and no
  // separate size check is needed.
  EXPECT_EQ(ours, run_python_lines(script));
  EXPECT_EQ(py::lower("AB\xff"), "ab\xff");
  EXPECT_EQ(py::upper("ab\xc3"), "AB\xc3");
}

// Sizes are counted in code points: "caf\xc3\xa9" is five bytes but must give 4. The refused
// inputs cover a stray byte, an overlong form, a surrogate, a sequence cut short and a value above
// U+10FFFF.
TEST(PyText, Utf8DecodingMatchesHost) {
  const std::vector<std::string> cases = {"flexfile0", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                          "a\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", ""};
  std::string script = "for h in [";
  std::vector<std::string> ours;
  for (const std::string& c : cases) {
    script += "'" + support::to_hex(std::span(reinterpret_cast<const uint8_t*>(c.data()), c.size())) + "',";
    try {
      ours.push_back(std::to_string(py::decode_utf8(c).size()));
    } catch (const support::ValueError& e) {
      ours.push_back(std::string("ERR:") + e.what());
    }
  }
  // The error text is rebuilt from the byte and its position because the host's own message goes
  // on to add a reason. For "a\xff" it names byte 0xff in position 1.
  script +=
      "]:\n"
      "    try: print(len(bytes.fromhex(h).decode('utf-8')))\n"
      "    except UnicodeDecodeError as e: print(\"ERR:'utf-8' codec can't decode byte 0x%02x in position %d\" "
      "% (e.object[e.start], e.start))\n";
  EXPECT_EQ(ours, run_python_lines(script));
}

// Sums and products of whole numbers are the true ones or refused, never wrapped.
TEST(CheckedInt, RefusesWhatWouldWrap) {
  using support::CheckedInt;
  const int64_t max = INT64_MAX, min = INT64_MIN;
  EXPECT_EQ((CheckedInt(3) * 8 + 5).value(), 29);
  EXPECT_EQ((CheckedInt(max - 1) + 1).value(), max);
  // The lowest value is a multiple of 8, so this product lands exactly on the limit and must be
  // accepted; the check may not refuse the end of the range itself.
  EXPECT_EQ((CheckedInt(min / 8) * 8).value(), min);
  EXPECT_THROW(CheckedInt(max) + 1, support::OverflowError);
  EXPECT_THROW(CheckedInt(min) + -1, support::OverflowError);
  // Wrapped to 64 bits this product would be 8, a small positive number that no later range check
  // would notice.
  EXPECT_THROW(CheckedInt(2305843009213693953) * 8, support::OverflowError);  // (2^61 + 1) * 8 = 2^64 + 8
  // The negative range reaches one further than the positive, so the negated minimum, 2^63, does
  // not fit.
  EXPECT_THROW(CheckedInt(min) * -1, support::OverflowError);
  EXPECT_LT(CheckedInt(-1), 0);
  // Blanks around the number are dropped and a leading zero does not mean octal, so this is 10 and
  // not 8.
  EXPECT_EQ(support::parse_checked(" 010 ").value(), 10);
  EXPECT_THROW(support::parse_checked("9223372036854775808"), support::OverflowError);
  EXPECT_THROW(support::parse_checked("x"), support::ValueError);
}
