// What a line keeps of a passed secure check: which set, port, record and
// chip it holds for, what drops it, and the bytes and places of what it read.
#include <gtest/gtest.h>

#include <functional>

#include "flash/handoff/published_lists.h"
#include "flash/lines/agent_sec_state.h"

using namespace torvane;
using support::Bytes;

namespace {

// An installed set's configuration and lists.
CommandSet NewSet() {
  return {std::make_shared<const args::Configuration>(), std::make_shared<const args::Request>(),
          Labelled(std::make_shared<const ImageLists>()), {}};
}

std::shared_ptr<image::ImageInfo> Image(Bytes data) {
  auto info = std::make_shared<image::ImageInfo>();
  info->set_data(std::make_shared<const support::JoinedBytes>(std::move(data), nullptr));
  return info;
}

Snapshot Snap(Bytes data) { return Snapshot(Image(std::move(data)), {}, {}); }

const ChipSecFacts kChip{Bytes{'q', 'v'}, 1, Bytes{7}, {}};

// The record of a command: the key policy 1, external headers, a ROM
// version and transfer parameters.
args::Configuration Record() {
  args::Configuration r;
  r.secure_pubkey_policy = 1;
  r.extern_sec_head_used = 1;
  r.rom_version_int = 0x303030000;
  r.tTransPara = std::make_shared<args::TransParaClass>();
  return r;
}
const args::Configuration kRecord = Record();

}  // namespace

TEST(AgentSecState, APassHoldsForItsSetPortAndRecordOnly) {
  AgentSecState st;
  const CommandSet set = NewSet();
  EXPECT_FALSE(st.PassedFor(set, "/dev/a", kRecord));
  st.Passed(set, "/dev/a", JudgedRecord::Of(kRecord), kChip, {});
  EXPECT_TRUE(st.PassedFor(set, "/dev/a", kRecord));
  EXPECT_EQ(st.Facts(), kChip);
  EXPECT_FALSE(st.PassedFor(set, "/dev/b", kRecord));
  // Another load: other parameters, other lists, or both.
  const CommandSet other = NewSet();
  EXPECT_FALSE(st.PassedFor(other, "/dev/a", kRecord));
  EXPECT_FALSE(st.PassedFor({set.config, set.request, other.lists, {}}, "/dev/a", kRecord));
  EXPECT_FALSE(st.PassedFor({other.config, other.request, set.lists, {}}, "/dev/a", kRecord));
  // A record that reads otherwise than the one judged: the host's own.
  const std::function<void(args::Configuration&)> others[] = {
      [](args::Configuration& r) { r.secure_pubkey_policy = 0; },
      [](args::Configuration& r) { r.extern_sec_head_used = 0; },
      [](args::Configuration& r) { r.rom_version_int = 0x203030000; },
      [](args::Configuration& r) { r.rom_version_int.reset(); },
      [](args::Configuration& r) { r.tTransPara->GetAssoPara().rom_version_int_append_list = {0x203030000}; },
      [](args::Configuration& r) { r.tTransPara.reset(); },
  };
  for (const auto& change : others) {
    args::Configuration other_record = Record();
    change(other_record);
    EXPECT_FALSE(st.PassedFor(set, "/dev/a", other_record));
    // what it read is still judged for every record
    EXPECT_TRUE(st.JudgedFor(set, "/dev/a"));
  }
  EXPECT_TRUE(st.PassedFor(set, "/dev/a", Record()));
  // A fuse burn or another chip drops it with what it read.
  st.Drop();
  EXPECT_FALSE(st.PassedFor(set, "/dev/a", kRecord));
  EXPECT_EQ(st.Facts(), ChipSecFacts{});
  EXPECT_TRUE(st.CheckedImages().empty());
}

TEST(AgentSecState, ASetLoadedAfterTheCheckedOneIsFreedIsAnotherSet) {
  AgentSecState st;
  CommandSet set = NewSet();
  st.Passed(set, "/dev/a", JudgedRecord::Of(kRecord), kChip, {});
  set = {};
  // Made where the freed one was, as an allocator likes to.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(st.PassedFor(NewSet(), "/dev/a", kRecord));
}

TEST(AgentSecState, TheBytesTheCheckRead) {
  AgentSecState st;
  const auto checked = Image(Bytes{1, 2, 3});
  const auto unchecked = Image(Bytes{9});
  st.Passed(NewSet(), "/dev/a", JudgedRecord::Of(kRecord), kChip, {{checked.get(), AgentSecState::Of(Snap(Bytes{1, 2, 3}))}});
  EXPECT_TRUE(st.AsChecked(checked.get(), Snap(Bytes{1, 2, 3})));
  EXPECT_FALSE(st.AsChecked(checked.get(), Snap(Bytes{1, 2, 4})));
  EXPECT_FALSE(st.AsChecked(checked.get(), Snap(Bytes{1, 2, 3, 0})));
  // a descriptor the check never read was not judged, whatever its bytes
  EXPECT_FALSE(st.AsChecked(unchecked.get(), Snap(Bytes{9})));
  EXPECT_FALSE(st.AsChecked(nullptr, Snap(Bytes{1, 2, 3})));
}

// A new agent leaves the pass waiting for its chip: it waives nothing until
// the chip reads as the one judged, and what it read stays for that chip.
TEST(AgentSecState, ANewAgentLeavesThePassWaitingForItsChip) {
  const CommandSet set = NewSet();
  const auto checked = Image(Bytes{1, 2, 3});
  for (const bool same_chip : {true, false}) {
    AgentSecState st;
    st.NewAgent(0x303030000, Bytes{5});
    st.Passed(set, "/dev/a", JudgedRecord::Of(kRecord), kChip, {{checked.get(), AgentSecState::Of(Snap(Bytes{1, 2, 3}))}});
    st.KeepWaivedFor(kChip);
    st.NewAgent(std::nullopt);
    EXPECT_FALSE(st.PassedFor(set, "/dev/a", kRecord));
    EXPECT_TRUE(st.AwaitsChip(set, "/dev/a"));
    EXPECT_FALSE(st.AwaitsChip(set, "/dev/b"));
    EXPECT_FALSE(st.AwaitsChip(NewSet(), "/dev/a"));
    EXPECT_EQ(st.RomVersion(), std::nullopt);
    EXPECT_TRUE(st.AgentSent().empty());
    EXPECT_EQ(st.WaivedFor(), std::nullopt);
    if (same_chip)
      st.ChipConfirmed();
    else
      st.Drop();
    EXPECT_EQ(st.PassedFor(set, "/dev/a", kRecord), same_chip);
    EXPECT_FALSE(st.AwaitsChip(set, "/dev/a"));
    EXPECT_EQ(st.AsChecked(checked.get(), Snap(Bytes{1, 2, 3})), same_chip);
  }
  // with no pass, a new agent leaves none waiting
  AgentSecState st;
  st.NewAgent(std::nullopt);
  EXPECT_FALSE(st.AwaitsChip(set, "/dev/a"));
}
