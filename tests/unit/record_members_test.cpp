// The answer of a call's own copy into the record it was taken from, row
// kind by row kind: what the host holds after the answer, given the value
// taken, the call's value and what the host set meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "python/common/record_members.h"

namespace {

struct Piece {
  int v = 0;
};
std::shared_ptr<Piece> CopyPiece(const Piece& p) { return std::make_shared<Piece>(p); }
void AnswerPart(const Piece& own, const Piece& before, Piece& held) {
  if (own.v != before.v) held.v = own.v;
}

struct Inner {
  int x = 0;
};
constexpr auto RecordMembers(const Inner*) { return support::Members{RECORD_MEMBER(Inner, x)}; }

struct Rec {
  int plain = 0;
  std::shared_ptr<std::vector<int>> list = std::make_shared<std::vector<int>>();
  int accessed = 0;
  std::shared_ptr<Piece> part = std::make_shared<Piece>();
  std::shared_ptr<Inner> nested = std::make_shared<Inner>();
  int host_side = 0;

  int Get() const { return accessed; }
  void Set(int v) { accessed = v; }
};
constexpr auto RecordMembers(const Rec*) {
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(Rec, plain),
                          RECORD_MEMBER(Rec, list, support::appended),
                          RECORD_ACCESSED("accessed", &Rec::Get, &Rec::Set, int),
                          RECORD_MEMBER(Rec, part, support::part{&CopyPiece}),
                          RECORD_MEMBER(Rec, nested, support::nested),
                          RECORD_MEMBER(Rec, host_side, support::host_side)};
}

// Listed, never copied: an atomic member has no copy.
struct Counter {
  std::atomic<int> n{0};
};
constexpr auto RecordMembers(const Counter*) { return support::Members{RECORD_MEMBER(Counter, n)}; }

static_assert(flashpy::own_copy<Rec>);
static_assert(!flashpy::own_copy<Counter>);
static_assert(!flashpy::own_copy<Piece>);

// A call on its own copy of `held`: taken, worked on, the host's change
// meanwhile, then answered.
void Call(Rec& held, const std::function<void(Rec&)>& call, const std::function<void(Rec&)>& host) {
  const flashpy::Taken<Rec> taken = flashpy::Take(held);
  call(*taken.own);
  host(held);
  flashpy::Answer(held, taken);
}

// One integer of the record, by the row that holds it.
struct ValueRow {
  const char* kind;
  std::function<int&(Rec&)> at;
};
const ValueRow kValueRows[] = {
    {"plain", [](Rec& r) -> int& { return r.plain; }},
    {"accessed", [](Rec& r) -> int& { return r.accessed; }},
    {"part", [](Rec& r) -> int& { return r.part->v; }},
    {"nested", [](Rec& r) -> int& { return r.nested->x; }},
};

}  // namespace

TEST(AnswerRule, ValueRows) {
  struct Case {
    const char* what;
    int before;
    std::optional<int> call;  // none: the call leaves it
    std::optional<int> host;  // none: the host sets nothing meanwhile
    int want;
  };
  const Case cases[] = {
      {"neither changes it", 1, {}, {}, 1},
      {"the call changes it", 1, 2, {}, 2},
      {"the host sets it meanwhile", 1, {}, 3, 3},
      {"both: the call's value", 1, 2, 3, 2},
      {"the call sets the value it took", 1, 1, 3, 3},
  };
  for (const ValueRow& row : kValueRows)
    for (const Case& c : cases) {
      Rec held;
      row.at(held) = c.before;
      Call(
          held, [&](Rec& own) { if (c.call) row.at(own) = *c.call; },
          [&](Rec& h) { if (c.host) row.at(h) = *c.host; });
      EXPECT_EQ(row.at(held), c.want) << row.kind << ": " << c.what;
    }
}

TEST(AnswerRule, HostSideStaysWithTheHost) {
  for (const bool host_sets : {false, true}) {
    Rec held;
    held.host_side = 1;
    Call(
        held, [](Rec& own) { own.host_side = 2; }, [&](Rec& h) { if (host_sets) h.host_side = 3; });
    EXPECT_EQ(held.host_side, host_sets ? 3 : 1);
  }
}

// A row that names an object answers into the object the call worked on;
// the record keeps what the host put in its place.
TEST(AnswerRule, ObjectRowsAnswerTheObjectTheCallWorkedOn) {
  struct Case {
    const char* kind;
    std::function<void(Rec&)> call;
    std::function<void(Rec&)> host;
    std::function<void(const Rec& held, const Rec& taken)> check;  // taken: the objects named at the copy
  };
  const Case cases[] = {
      {"appended, kept",
       [](Rec& own) { own.list->push_back(2); },
       [](Rec&) {},
       [](const Rec& held, const Rec& taken) {
         EXPECT_EQ(held.list, taken.list);
         EXPECT_EQ(*held.list, (std::vector<int>{1, 2}));
       }},
      {"appended, replaced by the host",
       [](Rec& own) { own.list->push_back(2); },
       [](Rec& h) { h.list = std::make_shared<std::vector<int>>(std::vector<int>{9}); },
       [](const Rec& held, const Rec& taken) {
         EXPECT_EQ(*taken.list, (std::vector<int>{1, 2}));
         EXPECT_EQ(*held.list, (std::vector<int>{9}));
       }},
      {"part, replaced by the host",
       [](Rec& own) { own.part->v = 5; },
       [](Rec& h) { h.part = std::make_shared<Piece>(); },
       [](const Rec& held, const Rec& taken) {
         EXPECT_EQ(taken.part->v, 5);
         EXPECT_NE(held.part, taken.part);
         EXPECT_EQ(held.part->v, 0);
       }},
      {"part, dropped by the host",
       [](Rec& own) { own.part->v = 5; },
       [](Rec& h) { h.part = nullptr; },
       [](const Rec& held, const Rec& taken) {
         EXPECT_EQ(taken.part->v, 5);
         EXPECT_EQ(held.part, nullptr);
       }},
      {"nested, replaced by the host",
       [](Rec& own) { own.nested->x = 5; },
       [](Rec& h) { h.nested = std::make_shared<Inner>(); },
       [](const Rec& held, const Rec& taken) {
         EXPECT_EQ(taken.nested->x, 5);
         EXPECT_EQ(held.nested->x, 0);
       }},
      // Its value, not its object: the copy is the call's own.
      {"nested, replaced by the call",
       [](Rec& own) { own.nested = std::make_shared<Inner>(Inner{7}); },
       [](Rec&) {},
       [](const Rec& held, const Rec& taken) {
         EXPECT_EQ(held.nested, taken.nested);
         EXPECT_EQ(held.nested->x, 7);
       }},
      {"nested, dropped by the call",
       [](Rec& own) { own.nested = nullptr; },
       [](Rec&) {},
       [](const Rec& held, const Rec&) { EXPECT_EQ(held.nested, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Rec held;
    held.list->push_back(1);
    const Rec taken = held;  // the same objects
    Call(held, c.call, c.host);
    c.check(held, taken);
  }
}

// The copy shares no object with the record it was taken from.
TEST(AnswerRule, TheCallsCopyIsItsOwn) {
  Rec held;
  held.list->push_back(1);
  auto own = flashpy::CopyOf(held);
  EXPECT_NE(own->list, held.list);
  EXPECT_TRUE(own->list->empty());
  EXPECT_NE(own->part, held.part);
  EXPECT_NE(own->nested, held.nested);
  own->part->v = 4;
  own->nested->x = 4;
  EXPECT_EQ(held.part->v, 0);
  EXPECT_EQ(held.nested->x, 0);
}
