// The JSON wrapper accepts exactly the texts the host's reader accepts.
#include <gtest/gtest.h>

#include "helpers/host_python.h"
#include "support/hex.h"
#include "support/json.h"

namespace {

bool accepted(const std::string& text) {
  try {
    support::Json::parse(text);
    return true;
  } catch (const support::JsonParseError&) {
    return false;
  }
}

}  // namespace

TEST(Json, ValidityMatchesHostReader) {
  // NaN and Infinity, which the host also accepts, are left out: cJSON keeps no such number.
  const std::vector<std::string> texts = {
      "{}", " [1, 2.5, -0, 1e5, 1E+2, -3.25e-3] ", "{\"a\": {\"b\": [true, false, null]}}",
      "\"\\u00e9\\ud83d\\ude00\\n\\/\"", "{\"a\":1,\"a\":2}", "\xef\xbb\xbf{}", "{\"a\":1} x", "{\"a\":1}}",
      "01", "1.", ".5", "-", "1e", "+1", "[1,]", "{\"a\":1,}", "{'a':1}", "\"a\tb\"", "\"\\x41\"",
      "\"\xff\"", "\"\xc3\xa9\"", "\"\xed\xa0\x80\"", "", "  ", "tru", "true false", "[1 2]", "{\"a\" 1}",
      "\r\n\t{}\r\n", "\"\\u12\"", "[[[[[]]]]]", "\x0c{}", "1.5e3", "-01",
  };
  std::string script = "import json\n";
  for (const auto& t : texts)
    script +=
        "try:\n json.loads(bytes.fromhex('" + support::to_hex(support::to_bytes(t)) +
        "').decode('utf-8'))\n print(1)\nexcept Exception:\n print(0)\n";
  auto ref = testing_host::run_python_lines(script);
  ASSERT_EQ(ref.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(accepted(texts[i]), ref[i] == "1") << "text #" << i;
}

TEST(Json, RepeatedMemberReadsTheLastAsTheHostDoes) {
  auto doc = support::Json::parse("{\"k\": 1, \"K\": 5, \"k\": 2}");
  EXPECT_EQ(doc.get("k").as_int(), 2);
  EXPECT_EQ(doc.get("K").as_int(), 5);
  EXPECT_FALSE(doc.get("kk").valid());
  auto deep = support::Json::parse(std::string(100, '[') + std::string(100, ']'));
  EXPECT_TRUE(deep.view().is_array());
}
