// What a line keeps of its running agent for the secure check: which set a
// passed check covers, what clears it, and the bytes it read.
#include <gtest/gtest.h>

#include "flash/lines/agent_sec_state.h"

using namespace torvane;
using support::Bytes;

namespace {

CommandSet NewSet() {
  return {std::make_shared<const args::Args>(), std::make_shared<const ImageLists>(), {}};
}

std::shared_ptr<image::ImageInfo> Image(Bytes data) {
  auto info = std::make_shared<image::ImageInfo>();
  info->set_data(std::make_shared<const Bytes>(std::move(data)));
  return info;
}

}  // namespace

TEST(AgentSecState, APassHoldsForItsSetOnly) {
  AgentSecState st;
  const CommandSet set = NewSet();
  EXPECT_FALSE(st.PassedFor(set));
  EXPECT_FALSE(st.RomVer().has_value());
  st.Passed(set, {});
  EXPECT_TRUE(st.PassedFor(set));
  // Another load: other parameters, other lists, or both.
  const CommandSet other = NewSet();
  EXPECT_FALSE(st.PassedFor(other));
  EXPECT_FALSE(st.PassedFor({set.args, other.lists, {}}));
  EXPECT_FALSE(st.PassedFor({other.args, set.lists, {}}));
}

TEST(AgentSecState, ASetLoadedAfterTheCheckedOneIsFreedIsAnotherSet) {
  AgentSecState st;
  CommandSet set = NewSet();
  st.Passed(set, {});
  set = {};
  // Made where the freed one was, as an allocator likes to.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(st.PassedFor(NewSet()));
}

TEST(AgentSecState, ANewAgentStartsUnchecked) {
  const CommandSet set = NewSet();
  struct Case {
    const char* name;
    void (*event)(AgentSecState&);
    std::optional<int64_t> rom;
  } cases[] = {
      {"downloaded", [](AgentSecState& s) { s.Downloaded(0x0000000203030000); }, 0x0000000203030000},
      {"resynchronised", [](AgentSecState& s) { s.Resynced(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    AgentSecState st;
    st.Downloaded(0x1234);
    st.FeedbackSecure();
    st.Passed(set, {});
    c.event(st);
    EXPECT_FALSE(st.PassedFor(set)) << c.name;
    EXPECT_EQ(st.RomVer(), c.rom) << c.name;
  }
  // The fuse feedback lasts until a download decides anew.
  AgentSecState st;
  st.FeedbackSecure();
  st.Resynced();
  EXPECT_TRUE(st.SecureFeedback());
  st.Downloaded(1);
  EXPECT_FALSE(st.SecureFeedback());
}

TEST(AgentSecState, TheBytesTheCheckRead) {
  AgentSecState st;
  const auto checked = Image(Bytes{1, 2, 3});
  const auto unchecked = Image(Bytes{9});
  st.Passed(NewSet(), {{checked.get(), AgentSecState::DigestOf(*checked->DeepCopy())}});
  EXPECT_TRUE(st.AsChecked(checked.get(), *Image(Bytes{1, 2, 3})));
  EXPECT_FALSE(st.AsChecked(checked.get(), *Image(Bytes{1, 2, 4})));
  EXPECT_FALSE(st.AsChecked(checked.get(), *Image(Bytes{1, 2, 3, 0})));
  EXPECT_TRUE(st.AsChecked(unchecked.get(), *Image(Bytes{7})));
}
