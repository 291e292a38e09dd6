#include <gtest/gtest.h>

#include "helpers/host_python.h"
#include "support/hex.h"
#include "support/json.h"

namespace {

using support::Json;
using support::JsonView;

TEST(Json, LooksMembersUpCaseSensitivelyAndInOrder) {
  Json doc = Json::parse(R"({"Key": 1, "key": "two", "list": [1, 2.5, true, null], "key": 3})");
  EXPECT_EQ(doc.get("Key").as_int(), 1);
  EXPECT_EQ(doc.get("key").as_int(), 3);  // the last of two equal names, as the host reads them
  EXPECT_FALSE(doc.get("KEY").valid());
  JsonView list = doc.get("list");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_DOUBLE_EQ(list.at(1).as_number(), 2.5);
  EXPECT_TRUE(list.at(2).is_true());
  EXPECT_TRUE(list.at(3).is_null());
  EXPECT_FALSE(list.at(4).valid());
  EXPECT_THROW(list.at(0).as_string(), support::TypeError);
  std::vector<std::string> keys;
  for (JsonView m : doc.view().items()) keys.push_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Key", "key", "list", "key"}));
}

TEST(Json, ParseErrorsCarryTheirOffset) {
  struct Case {
    const char* text;
    size_t offset;
  } cases[] = {{"", 0}, {"{\"a\": }", 6}, {"[1, 2", 5}};  // where the host's reader stops
  for (const auto& c : cases) {
    try {
      Json::parse(c.text);
      ADD_FAILURE() << c.text;
    } catch (const support::JsonParseError& e) {
      EXPECT_EQ(e.offset, c.offset) << c.text;
    }
  }
  // An escape cut off at the end: the offset stays inside the text, so a
  // caller may print the text from there.
  const std::string cut = "{\"O\\";
  try {
    Json::parse(cut);
    ADD_FAILURE() << cut;
  } catch (const support::JsonParseError& e) {
    EXPECT_LE(e.offset, cut.size());
  }
}

TEST(Json, BuildsAndPrintsWhatPythonReadsBack) {
  Json root = Json::object();
  root.add("name", Json::string("caf\xc3\xa9 \"q\""));
  root.add("big", Json::number(4294967295.0));
  Json arr = Json::array();
  arr.push(Json::number(0)).push(Json::boolean(false)).push(Json::null());
  root.add("arr", std::move(arr));
  root.add("dup", Json::number(1)).add("dup", Json::number(2));
  root.set("name", Json::string("replaced"));  // in place, order kept
  root.set("last", Json::object());
  std::string text = root.print(true);
  EXPECT_NE(text.find('\t'), std::string::npos);
  auto lines = testing_host::run_python_lines(
      "import json\nprint(json.dumps(json.loads(" + std::string("r'''") + text + "'''), separators=(',', ':')))\n");
  ASSERT_EQ(lines.size(), 1u);
  // Python keeps the last of two equal names.
  EXPECT_EQ(lines[0], R"({"name":"replaced","big":4294967295,"arr":[0,false,null],"dup":2,"last":{}})");
  Json copy = Json::copy_of(root.get("arr"));
  EXPECT_EQ(copy.print(false), "[0,false,null]");
}


bool accepted(const std::string& text) {
  try {
    support::Json::parse(text);
    return true;
  } catch (const support::JsonParseError&) {
    return false;
  }
}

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

// A string holding \u0000 would be cut there: malformed input, although the host reads it.
TEST(Json, NulInStringsRefused) {
  const std::pair<std::string, bool> cases[] = {
      {"\"EF\\u0000x\"", false}, {"{\"a\\u0000\": 1}", false}, {"[\"\\u0000\"]", false},
      {"{\"n\": \"\\u0000\"}", false}, {"\"\\u0001\"", true}, {"\"\\u0100\"", true},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(accepted(text), ok) << text;
}

}  // namespace
