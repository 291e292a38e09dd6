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

TEST(RequestFields, SwitchesAreIntegersAndNoneIsAbsent) {
  for (const Value& one : {Value(int64_t{1}), Value(true)}) {
    const Args a = copied({{"reset", one}, {"cli_flag", one}, {"erasetype", one}});
    EXPECT_EQ(a.reset, 1);
    EXPECT_EQ(a.cli_flag, 1);
    EXPECT_EQ(a.erasetype, 1);
  }
  // None: a switch that may be absent is absent; one that may not is refused
  const Args none = copied({{"cli_flag", Value()}, {"skipconnect", Value()}});
  EXPECT_FALSE(none.cli_flag.has_value());
  EXPECT_FALSE(none.skipconnect.has_value());
  struct Refused {
    const char* field;
    Value given;
    const char* what;
  };
  const Refused refused[] = {
      {"reset", Value(), "reset: expected int, got NoneType"},
      {"reset", Value(1.0), "reset: expected int, got float"},
      {"cli_flag", Value("1"), "cli_flag: expected int, got str"},
      {"erasetype", Value(0.5), "erasetype: expected int, got float"},
      {"skipconnect", Value(support::BigInt{"18446744073709551617"}), "skipconnect: int too large"},
  };
  for (const Refused& r : refused) {
    try {
      copied({{r.field, r.given}});
      ADD_FAILURE() << r.what;
    } catch (const support::TypeError& e) {
      EXPECT_STREQ(e.what(), r.what);
    }
  }
}

TEST(RequestFields, PortsAreTextsAndImageTypesOfAnotherTypeNameNothing) {
  EXPECT_THROW(copied({{"cli_port", Value(int64_t{7})}}), support::TypeError);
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
