// Request fields taken from the host as given and converted as the line code
// uses them: switches compared with small constants, texts, host records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "args/cfg_diff.h"
#include "config/args_fields.h"
#include "flash/handoff/param_handoff.h"
#include "product/halvery.h"
#include "python/common/member_values.h"
#include "support/errors.h"

using args::Args;
using flashpy::Value;

namespace {

// Takes the fields through the whole conversion at once, so a throw from here may come from
// reading a field or from converting it. Fields left out of the map keep the defaults of Args.
Args copied(std::map<std::string, Value> fields) {
  const flashpy::MapHostArgs host(std::move(fields));
  return flashpy::ArgsFromHost(host, torvane::CmdArgsFields());
}

}  // namespace

TEST(RequestFields, SwitchesAreIntegersAndNoneIsAbsent) {
  // A bool is accepted wherever a switch wants an integer, and true must arrive as 1 in plain and
  // optional members alike.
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
  // Each message starts with the field's name. 1.0 is refused although it is whole, so no float is
  // rounded into a switch. 18446744073709551617 is 2^64 + 1, which no 64-bit integer holds; it has
  // the right type, so its message speaks of size instead.
  const Refused refused[] = {
      {"reset", Value(), "reset: expected int, got NoneType"},
      {"reset", Value(1.0), "reset: expected int, got float"},
      {"cli_flag", Value("1"), "cli_flag: expected int, got str"},
      {"erasetype", Value(0.5), "erasetype: expected int, got float"},
      {"skipconnect", Value(flashpy::BigInt{"18446744073709551617"}), "skipconnect: int too large"},
  };
  for (const Refused& r : refused) {
    try {
      copied({{r.field, r.given}});
      // Reached only when the conversion accepted the value. An exception of another type is not
      // caught below and fails the test as well.
      ADD_FAILURE() << r.what;
    } catch (const support::TypeError& e) {
      EXPECT_STREQ(e.what(), r.what);
    }
  }
}

TEST(RequestFields, PortsAreTextsAndImageTypesOfAnotherTypeNameNothing) {
  // The number 7 is not turned into the text "7", while None in the same field means absent.
  EXPECT_THROW(copied({{"cli_port", Value(int64_t{7})}}), support::TypeError);
  EXPECT_FALSE(copied({{"cli_port", Value()}}).cli_port.has_value());
  EXPECT_EQ(copied({}).reset, 0);  // absent: the configured value stays
  flashpy::MapHostArgs host({{"imgtype", Value()}});
  // Take and apply are called by hand here because the test brings its own one-row table in place
  // of the full command table.
  quillet::TakenFields f;
  const quillet::RequestField fields[] = {{"imgtype", true}};
  f.take(flashpy::HostFields(host), fields);
  Args a;
  f.apply(a);
  // None becomes the text "None" instead of being refused or left absent, so later comparisons
  // with type names simply find no match.
  EXPECT_EQ(a.imgtype, "None");
}

TEST(RequestFields, RecordsAndRequiredFields) {
  // tBurnAgInfo only with mului_norecovery: not even converted without it
  EXPECT_EQ(copied({{"tBurnAgInfo", Value("x")}}).tBurnAgInfo, nullptr);
  // The same "x" that was ignored above is refused once mului_norecovery is 1, which shows that
  // the switch decides whether the record is converted at all.
  EXPECT_THROW(copied({{"tBurnAgInfo", Value("x")}, {"mului_norecovery", Value(int64_t{1})}}), support::TypeError);
  // a record of another type is refused by name when converted
  flashpy::MapHostArgs host({{"tQueryAgDld", Value("x")}});
  quillet::TakenFields f;
  // Stands outside the expected throw: taking the fields must accept the wrong record, and only
  // apply may refuse it.
  f.take(flashpy::HostFields(host), torvane::CmdArgsFields());
  Args a;
  EXPECT_THROW(
      {
        try {
          f.apply(a);
        } catch (const support::TypeError& e) {
          // The text is checked here and the exception rethrown, so that EXPECT_THROW can still
          // check its type.
          EXPECT_STREQ(e.what(), "tQueryAgDld: expected QueryAgDldClass, got str");
          throw;
        }
      },
      support::TypeError);
  // a required field is read at take, so its absence raises before anything runs
  const quillet::RequestField need[] = {{"memaddr", true}};
  flashpy::MapHostArgs empty;
  quillet::TakenFields g;
  EXPECT_THROW(g.take(flashpy::HostFields(empty), need), support::AttributeError);
}

TEST(RequestFields, LineNumbersOfAnySize) {
  using torvane::ConfiguredLineNumber;
  using torvane::LineNumber;
  using Kind = LineNumber::Kind;
  // Builds a number of the plain integer kind; the other kinds are spelled out where they are
  // used.
  const auto integer = [](int64_t n) { return LineNumber{.kind = Kind::kInteger, .integer = n}; };
  // With a count of 2 the valid indexes are 0 and 1, so 1 is returned and 2 gives nullopt. A
  // negative number also gives nullopt and does not count back from the end.
  EXPECT_EQ(ConfiguredLineNumber(integer(1), 2), 1);
  EXPECT_EQ(ConfiguredLineNumber(integer(2), 2), std::nullopt);
  EXPECT_EQ(ConfiguredLineNumber(integer(-1), 2), std::nullopt);
  EXPECT_EQ(ConfiguredLineNumber({.kind = Kind::kWide}, 2), std::nullopt);
  // A float is compared with the count before its type matters: 5.0 lies beyond 2 and gives
  // nullopt, while 1.0 is in range and throws because it cannot serve as an index. A text throws
  // at once.
  EXPECT_EQ(ConfiguredLineNumber({.kind = Kind::kFloat, .real = 5.0}, 2), std::nullopt);
  EXPECT_THROW(ConfiguredLineNumber({.kind = Kind::kFloat, .real = 1.0}, 2), support::TypeError);
  EXPECT_THROW(ConfiguredLineNumber({.kind = Kind::kOther, .type_name = "str"}, 2), support::TypeError);
  // a host object's own judgement holds for the count it was made against
  const LineNumber host{.kind = Kind::kHost, .judged = LineNumber::Judged{.count = 2, .beyond = false, .index = 1}};
  // The stored judgement was made for a count of 2 and yields its index 1; asked about a count of
  // 3 it no longer applies, and the result is nullopt.
  EXPECT_EQ(ConfiguredLineNumber(host, 2), 1);
  EXPECT_EQ(ConfiguredLineNumber(host, 3), std::nullopt);
  // 2^64 must raise an overflow and not wrap round to 0.
  EXPECT_THROW(Value(flashpy::BigInt{"18446744073709551616"}).as_int(), support::OverflowError);
}

namespace {

// The refusal of setting `field` to `v`, or "" when it is taken.
std::string refusal(Args& a, const char* field, const Value& v) {
  try {
    // Only TypeError counts as a refusal. An unknown field name raises std::logic_error, which
    // passes through, so a misspelt name in a test fails it and is not mistaken for a refused
    // value.
    flashpy::set_member(quillet::FindArgsField(field), a, v);
    return "";
  } catch (const support::TypeError& e) {
    return e.what();
  }
}

}  // namespace

TEST(ArgsFields, EveryMemberOfTheListsHasOneRow) {
  std::vector<std::string> members;
// The two macros turn the member lists into names at compile time, so a member added to a list
// without a row in the table fails the comparison below.
#define CFG_NAME(atype, aname, ...) members.push_back(#aname);
#define OWN_NAME(type, name, init) members.push_back(#name);
  ARGS_EACH_FIELD(CFG_NAME)
  ARGS_EACH_OWN_MEMBER(OWN_NAME)
#undef CFG_NAME
#undef OWN_NAME
  std::vector<std::string> rows;
  for (const quillet::ArgsField& f : quillet::ArgsFields()) rows.push_back(f.name);
  // Order counts as well: rows must follow the lists, configuration fields first and own members
  // after them.
  EXPECT_EQ(rows, members);
  // A set drops repeats, so the sizes agree only when no name occurs twice.
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), rows.size());
  // the host only reads the digest the load computed
  Args a;
  EXPECT_FALSE(quillet::FindArgsField("curdigest").settable());
  // Bytes are refused here and None in the cases of the next test with the same text, so the
  // refusal does not depend on the value given.
  EXPECT_EQ(refusal(a, "curdigest", Value(support::Bytes{1})), "curdigest: the host may only read it");
  EXPECT_THROW(quillet::FindArgsField("nosuchmember"), std::logic_error);
}

TEST(ArgsFields, EachKindOfMemberByItsType) {
  using flashpy::record_value;
  // The cases compare members with these pointers, so a record that is taken must be the very
  // object given and not a copy.
  auto wrap = std::make_shared<args::WrapCallCtxClass>();
  auto halvery = std::make_shared<halvery::HalveryClass>();
  auto flex = std::make_shared<args::TFleximg>();
  struct Case {
    const char* field;
    Value given;
    std::function<bool(const Args&)> taken;  // null: refused with `what`
    const char* what;
  };
  // The unsigned version fields are tried at their limits: 18446744073709551615 is UINT64_MAX and
  // fits, one more is too large, and -1 is refused and not wrapped. Lists are judged by element
  // too, so one int among texts refuses the whole list.
  const Case cases[] = {
      {"agbaud", Value(true), [](const Args& a) { return a.agbaud == 1; }, ""},
      {"memaddr", Value("1"), nullptr, "memaddr: expected int, got str"},
      {"LineId", Value(), [](const Args& a) { return !a.LineId; }, ""},
      {"rom_version_int", Value(flashpy::BigInt{"18446744073709551615"}),
       [](const Args& a) { return a.rom_version_int == UINT64_MAX; }, ""},
      {"rom_version_int", Value(int64_t{-1}), nullptr, "rom_version_int: negative int"},
      {"bl1ro_version_int", Value(flashpy::BigInt{"18446744073709551616"}), nullptr, "bl1ro_version_int: int too large"},
      {"format_path", Value("/f"), [](const Args& a) { return a.format_path == "/f"; }, ""},
      {"format_path", Value(), nullptr, "format_path: expected str, got NoneType"},
      {"cfgfile", Value(), [](const Args& a) { return !a.cfgfile; }, ""},
      {"curdigest", Value(), nullptr, "curdigest: the host may only read it"},
      {"wrdata", Value(support::Bytes{7}), [](const Args& a) { return a.wrdata == support::Bytes{7}; }, ""},
      {"ap_flash_spec_images", Value(flashpy::ValueList{Value("a"), Value("b")}),
       [](const Args& a) { return a.ap_flash_spec_images == std::vector<std::string>{"a", "b"}; }, ""},
      {"ap_flash_spec_images", Value("ab"), nullptr, "ap_flash_spec_images: expected a list of str, got str"},
      {"apndresimg_loadskip_set", Value(flashpy::ValueList{Value("x"), Value(int64_t{1})}), nullptr,
       "apndresimg_loadskip_set: expected str, got int"},
      {"tWrapCallCtx", record_value(wrap), [&](const Args& a) { return a.tWrapCallCtx == wrap; }, ""},
      {"tWrapCallCtx", Value(), [](const Args& a) { return !a.tWrapCallCtx; }, ""},
      {"t_conf_diff", record_value(wrap), nullptr, "t_conf_diff: expected CfgDiffCls, got "},
      {"tHalvery", record_value(halvery), [&](const Args& a) { return a.tHalvery == halvery; }, ""},
      {"tXPKPRFrm", Value(int64_t{1}), nullptr, "tXPKPRFrm: expected HalveryClass, got int"},
      {"flexlist", Value(flashpy::ValueList{record_value(flex)}),
       [&](const Args& a) { return a.flexlist.size() == 1 && a.flexlist[0] == flex; }, ""},
      {"pkgflx_list", Value(flashpy::ValueList{record_value(flex)}), nullptr, "pkgflx_list: expected TPkgFlximg, got "},
      {"lineconfig", record_value(std::make_shared<args::LineConfig>()), [](const Args&) { return true; }, ""},
      {"lineconfig", Value("x"), nullptr, "lineconfig: expected LineConfig, got str"},
  };
  for (const Case& c : cases) {
    // A fresh Args for each case keeps one row's value from satisfying the check of another.
    Args a;
    const std::string what = refusal(a, c.field, c.given);
    if (c.taken) {
      EXPECT_EQ(what, "") << c.field;
      EXPECT_TRUE(c.taken(a)) << c.field;
    } else {
      // The message is cut to the length of the expected text, so rows ending in "got " leave open
      // how the given record's type is named.
      EXPECT_EQ(what.substr(0, std::string(c.what).size()), c.what) << c.field;
    }
  }
  // a refusal names the operation a RefusingFor names
  Args a;
  // Nothing hands op to refusal(); its being alive is enough to put "burn: " in front of the
  // field's name.
  quillet::RefusingFor op("burn");
  EXPECT_EQ(refusal(a, "agbaud", Value(0.5)), "burn: agbaud: expected int, got float");
}

TEST(ArgsFields, OverridesKeepTheirRules) {
  Args a;
  a.externreset = "x";
  flashpy::set_member(quillet::FindArgsField("externreset"), a, Value());
  // None clears this text to empty, where a plain text member such as format_path refuses None.
  EXPECT_EQ(a.externreset, "");
  flashpy::set_member(quillet::FindArgsField("rts_logic"), a, Value(int64_t{5}));
  // An integer is stored as its decimal text, so 5 becomes "5".
  EXPECT_EQ(a.rts_logic, "5");
  // This member asks for an object without naming a class, unlike the record members in the cases
  // above.
  EXPECT_EQ(refusal(a, "tBurnAgInfo", Value("x")), "tBurnAgInfo: expected an object, got str");
}
