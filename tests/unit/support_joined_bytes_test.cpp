// JoinedBytes: a head and a shared tail read as one sequence, whatever range
// is asked for, across the join too.
#include <gtest/gtest.h>

#include <numeric>

#include "support/digest.h"
#include "support/joined_bytes.h"

using support::Bytes;
using support::JoinedBytes;

TEST(JoinedBytes, RangesReadAsOneSequence) {
  Bytes all(10);
  std::iota(all.begin(), all.end(), 1);
  const JoinedBytes joined(Bytes(all.begin(), all.begin() + 4),
                           std::make_shared<const Bytes>(all.begin() + 4, all.end()));
  ASSERT_EQ(joined.size(), 10u);
  // (from, to): in the head, at the join, across it, in the tail, clamped
  const std::pair<size_t, size_t> ranges[] = {{0, 4},  {1, 3},  {4, 10},  {3, 5}, {0, 10},
                                              {6, 7},  {8, 99}, {12, 20}, {5, 2}};
  for (const auto& [from, to] : ranges) {
    const size_t end = std::min<size_t>(to, 10), start = std::min(from, end);
    const Bytes want(all.begin() + static_cast<ptrdiff_t>(start), all.begin() + static_cast<ptrdiff_t>(end));
    Bytes scratch;
    const auto got = joined.view(from, to, scratch);
    EXPECT_EQ(Bytes(got.begin(), got.end()), want) << from << ":" << to;
    // in place unless the range crosses the join
    EXPECT_EQ(scratch.empty(), start >= 4 || end <= 4) << from << ":" << to;
    EXPECT_EQ(joined.copy(from, to), want) << from << ":" << to;
  }
  EXPECT_EQ(joined.to_bytes(), all);
  EXPECT_EQ(support::sha256(joined), support::sha256(all));
  EXPECT_TRUE(joined.starts_with(Bytes{1, 2, 3, 4, 5}));
  EXPECT_FALSE(joined.starts_with(Bytes{1, 2, 3, 4, 6}));
  EXPECT_FALSE(joined.starts_with(Bytes(11, 1)));
  // a null tail is an empty one
  const JoinedBytes head_only(Bytes{7, 8}, nullptr);
  EXPECT_EQ(head_only.size(), 2u);
  EXPECT_EQ(head_only.copy(0, 5), (Bytes{7, 8}));
}
