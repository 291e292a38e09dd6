// Request fields taken from the host as given and converted as the line code
// uses them: switches compared with small constants, texts, host records.
#include <gtest/gtest.h>

#include <memory>

#include "config/args_fields.h"
#include "flash/handoff/param_handoff.h"
#include "support/errors.h"

using args::Args;
using support::Value;

namespace {

Args copied(std::map<std::string, Value> fields) {
  support::MapHostArgs host(std::move(fields));
  Args args;
  torvane::GetCopyFromCmdArgs(args, host);
  return args;
}

}  // namespace

TEST(RequestFields, SwitchesCompareAsTheHostDoes) {
  struct Case {
    Value given;
    int64_t want;
  };
  const Case cases[] = {
      {Value(int64_t{1}), 1},         {Value(true), 1},
      {Value(1.0), 1},                {Value(2.0), 2},
      {Value(0.5), support::kNoNumber}, {Value(), support::kNoNumber},
      {Value("1"), support::kNoNumber}, {Value(support::BigInt{"18446744073709551617"}), support::kNoNumber},
  };
  for (const Case& c : cases) {
    const Args a = copied({{"reset", c.given}, {"cli_flag", c.given}, {"erasetype", c.given}});
    EXPECT_EQ(a.reset, c.want) << c.given.type_name();
    ASSERT_TRUE(a.cli_flag.has_value());  // present, whatever its value
    EXPECT_EQ(*a.cli_flag, c.want);
    EXPECT_EQ(*a.erasetype, c.want);
  }
}

TEST(RequestFields, PortsAndImageTypesOfAnotherTypeNameNothing) {
  EXPECT_EQ(copied({{"cli_port", Value(int64_t{7})}}).cli_port, "7");
  EXPECT_FALSE(copied({{"cli_port", Value()}}).cli_port.has_value());
  EXPECT_EQ(copied({}).reset, 0);  // absent: the configured value stays
  support::MapHostArgs host({{"imgtype", Value()}});
  quillet::TakenFields f;
  const quillet::RequestField fields[] = {{"imgtype", true}};
  f.take(host, fields);
  Args a;
  f.apply(a);
  EXPECT_EQ(a.imgtype, "None");
}

TEST(RequestFields, RecordsAndRequiredFields) {
  // tBurnAgInfo only with mului_norecovery: not even converted without it
  EXPECT_EQ(copied({{"tBurnAgInfo", Value("x")}}).tBurnAgInfo, nullptr);
  EXPECT_THROW(copied({{"tBurnAgInfo", Value("x")}, {"mului_norecovery", Value(int64_t{1})}}), support::TypeError);
  // a record of another type is refused by name when converted
  support::MapHostArgs host({{"tQueryAgDld", Value("x")}});
  quillet::TakenFields f;
  f.take(host, torvane::CmdArgsFields());
  Args a;
  EXPECT_THROW(
      {
        try {
          f.apply(a);
        } catch (const support::TypeError& e) {
          EXPECT_STREQ(e.what(), "tQueryAgDld: expected QueryAgDldClass, got str");
          throw;
        }
      },
      support::TypeError);
  // a required field is read at take, so its absence raises before anything runs
  const quillet::RequestField need[] = {{"memaddr", true}};
  support::MapHostArgs empty;
  quillet::TakenFields g;
  EXPECT_THROW(g.take(empty, need), support::AttributeError);
}

TEST(RequestFields, LineNumbersOfAnySize) {
  using torvane::ConfiguredLineNumber;
  EXPECT_EQ(ConfiguredLineNumber(Value(int64_t{1}), 2), 1);
  EXPECT_EQ(ConfiguredLineNumber(Value(int64_t{2}), 2), std::nullopt);
  EXPECT_EQ(ConfiguredLineNumber(Value(int64_t{-1}), 2), std::nullopt);
  EXPECT_EQ(ConfiguredLineNumber(Value(support::BigInt{"18446744073709551616"}), 2), std::nullopt);
  EXPECT_EQ(ConfiguredLineNumber(Value(support::BigInt{"-18446744073709551616"}), 2), std::nullopt);
  EXPECT_EQ(ConfiguredLineNumber(Value(5.0), 2), std::nullopt);
  EXPECT_THROW(ConfiguredLineNumber(Value("0"), 2), support::TypeError);
  EXPECT_THROW(Value(support::BigInt{"18446744073709551616"}).as_int(), support::OverflowError);
}
