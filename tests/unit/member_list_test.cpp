// A record's member list is checked against the record itself: a member the
// list leaves out, or lists out of order, is found at compile time.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/member_list.h"

namespace {

struct Whole {
  int64_t a = 0;
  std::string b;
  uint8_t c = 0;
};
constexpr auto RecordMembers(const Whole*) {
  return support::Members{RECORD_MEMBER(Whole, a), RECORD_MEMBER(Whole, b), RECORD_MEMBER(Whole, c)};
}

// A member added to the record and not to its list.
struct Missing {
  int64_t a = 0;
  std::string b;
  std::optional<int64_t> added;
};
constexpr auto RecordMembers(const Missing*) {
  return support::Members{RECORD_MEMBER(Missing, a), RECORD_MEMBER(Missing, b)};
}

struct Reordered {
  uint8_t a = 0;
  int64_t b = 0;
  uint8_t c = 0;
};
constexpr auto RecordMembers(const Reordered*) {
  return support::Members{RECORD_MEMBER(Reordered, a), RECORD_MEMBER(Reordered, c), RECORD_MEMBER(Reordered, b)};
}

struct Virtual {
  virtual ~Virtual() = default;
  int32_t a = 0;
};
constexpr auto RecordMembers(const Virtual*) { return support::Members{RECORD_MEMBER(Virtual, a)}; }

struct Derived : Virtual {
  std::shared_ptr<int> p;
};
constexpr auto RecordMembers(const Derived*) { return support::Members{RECORD_MEMBER(Derived, p)}; }

class Hidden {
 public:
  int32_t Get() const { return v_; }
  void Set(int32_t v) { v_ = v; }

 private:
  int32_t v_ = 0;
};
constexpr auto RecordMembers(const Hidden*) {
  return support::Members{RECORD_ACCESSED("v", &Hidden::Get, &Hidden::Set, int32_t)};
}

// Copied by a call: the flag leads the list and is no member.
struct Copied {
  int32_t a = 0;
};
constexpr auto RecordMembers(const Copied*) {
  return support::Members{support::TakeAs::copied, RECORD_MEMBER(Copied, a)};
}
struct Unlisted {};

static_assert(support::ListsEveryMember<Copied>());
static_assert(support::TakenAs<Copied>() == support::TakeAs::copied);
static_assert(support::TakenAs<Whole>() == support::TakeAs::none);
static_assert(support::TakenAs<Unlisted>() == support::TakeAs::none);

static_assert(support::ListsEveryMember<Whole>());
static_assert(!support::ListsEveryMember<Missing>());
static_assert(!support::ListsEveryMember<Reordered>());
static_assert(support::ListsEveryMember<Virtual>());
static_assert(support::ListsEveryMember<Derived, Virtual>());
static_assert(!support::ListsEveryMember<Derived>());
static_assert(support::ListsEveryMember<Hidden>());

TEST(MemberList, NamesAndUsesAsListed) {
  constexpr auto m = RECORD_MEMBER(Whole, b, support::read_only);
  static_assert(decltype(m)::has<support::read_only_t>);
  static_assert(!decltype(m)::has<support::appended_t>);
  EXPECT_STREQ(m.name, "b");
  Whole w;
  w.*m.ptr = "x";
  EXPECT_EQ(w.b, "x");
}

}  // namespace
