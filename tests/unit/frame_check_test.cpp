// Frame checks shared by the protocol modules, against independent
// implementations: python3-crcmod for CRC-8, zlib for CRC-32, struct for the
// length word.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "helpers/host_python.h"
#include "support/frame_check.h"
#include "support/hex.h"
#include "support/pytext.h"

namespace {

const std::vector<std::string> kInputs = {"", "00", "ff", "010203", "123456", "ffffff", "deadbeef",
                                          "00000000000000", "0102030405060708090a0b0c0d0e0f10"};

TEST(FrameCheck, Crc8AndCrc32MatchReferenceImplementations) {
  std::string script =
      "import crcmod, zlib\n"
      "c8 = crcmod.mkCrcFun(0x131, initCrc=0, rev=True, xorOut=0)\n"
      "for h in [";
  for (auto& h : kInputs) script += "'" + h + "',";
  script += "]:\n  b = bytes.fromhex(h)\n  print(c8(b), zlib.crc32(b))\n";
  auto lines = testing_host::run_python_lines(script);
  ASSERT_EQ(lines.size(), kInputs.size());
  for (size_t i = 0; i < kInputs.size(); ++i) {
    auto b = support::from_hex(kInputs[i]);
    EXPECT_EQ(lines[i], support::py::fmt("%d %d", support::crc8(b), support::crc32(b))) << kInputs[i];
  }
}

TEST(FrameCheck, LengthWordMatchesStructPacking) {
  const std::vector<uint64_t> lens = {0, 1, 0x123456, 0xFFFFFF, (1ull << 24) + 5, 0x12345678};
  std::string script =
      "import crcmod, struct\n"
      "c8 = crcmod.mkCrcFun(0x131, initCrc=0, rev=True, xorOut=0)\n"
      "for n in [";
  for (auto n : lens) script += std::to_string(n) + ",";
  script += "]:\n  l = n & 0xFFFFFF\n  print(struct.unpack('<I', struct.pack('<I', l)[:3] + bytes([c8(struct.pack('<I', l)[:3])]))[0])\n";
  auto lines = testing_host::run_python_lines(script);
  ASSERT_EQ(lines.size(), lens.size());
  for (size_t i = 0; i < lens.size(); ++i) EXPECT_EQ(lines[i], std::to_string(support::len_with_crc8(lens[i])));
}

TEST(FrameCheck, Crc32CountsTheLengthCrcAsZero) {
  auto frame = support::from_hex("20000000010203ab99");
  auto zeroed = frame;
  zeroed[7] = 0;
  EXPECT_EQ(support::crc32_without_crc8(frame), support::crc32(zeroed));
  // a frame shorter than its header: what there is, with the zero in place of the length crc
  for (const char* hex : {"", "20", "20000000", "2000000001", "20000000010203"})
    EXPECT_EQ(support::crc32_without_crc8(support::from_hex(hex)),
              support::crc32(support::from_hex(std::string(hex) + "00")))
        << hex;
  EXPECT_EQ(support::sum32(support::from_hex("ffff")), 0x1FEu);
}

TEST(FrameCheck, TraceMaskSetsEightSwitches) {
  support::TraceSwitches t;
  EXPECT_EQ(t.TraceCfgRawData, 1);
  EXPECT_EQ(t.TraceDeltaTimeFlag, 1);
  t.apply_mask(0x80);
  EXPECT_EQ(t.TracePreambleDisable, 1);
  EXPECT_EQ(t.TraceDeltaTimeFlag, 0);
  EXPECT_EQ(t.TraceCmdFlag, 0);
  EXPECT_FALSE(t.time_stamp().has_value());
  t.apply_mask(0x29);  // command, time and delta time
  EXPECT_EQ(t.TraceCmdFlag, 1);
  auto stamp = t.time_stamp();
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->rfind("Time:0.", 0), 0u) << *stamp;
  EXPECT_EQ(t.TraceFlag, 1);
}

}  // namespace

// Another line may switch the delta time stamps on between the reads of one
// stamp; the stamp must still be whole: no reference time is read before one
// was set. The window is a few instructions wide, so fresh switch sets are
// stamped for most of a second, or until a broken stamp shows.
TEST(FrameCheck, TimeStampWhileAnotherLineSwitchesDeltaTime) {
  using support::TraceSwitches;
  constexpr size_t kSets = 20000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  // The sets' memory is filled before they are made, so a reference time
  // read while none is set gives a stamp far from now.
  const std::align_val_t align{alignof(TraceSwitches)};
  auto* raw = static_cast<unsigned char*>(::operator new(sizeof(TraceSwitches) * kSets, align));
  std::atomic<TraceSwitches*> current{nullptr};
  std::atomic<bool> idle{true}, done{false};
  std::thread other_line([&] {
    int v = 0;
    while (!done) {
      TraceSwitches* s = current;
      if (s) s->TraceDeltaTimeFlag = (v ^= 1);
      idle = s == nullptr;  // no longer writing to any set
    }
  });
  const std::regex stamp(R"(Time:(\d+)\.\d{6})");
  size_t stamps = 0, bad = 0;
  std::string first_bad;
  while (bad == 0 && std::chrono::steady_clock::now() < deadline) {
    std::memset(raw, 0x5A, sizeof(TraceSwitches) * kSets);
    std::vector<TraceSwitches*> sets;
    for (size_t i = 0; i < kSets; ++i) {
      sets.push_back(new (raw + i * sizeof(TraceSwitches)) TraceSwitches);
      sets.back()->TraceTimeFlag = 1;
      sets.back()->TraceDeltaTimeFlag = 0;
    }
    for (TraceSwitches* s : sets) {
      current = s;
      idle = false;
      const std::optional<std::string> t = s->time_stamp();
      ++stamps;
      std::smatch m;
      // Seconds of the minute, or seconds since the reference time: below 60 either way.
      if (!t || !std::regex_match(*t, m, stamp) || std::stoll(m[1]) >= 60) {
        if (bad++ == 0) first_bad = t.value_or("(none)");
      }
    }
    current = nullptr;
    while (!idle) std::this_thread::yield();
    for (TraceSwitches* s : sets) s->~TraceSwitches();
  }
  done = true;
  other_line.join();
  ::operator delete(raw, align);
  EXPECT_EQ(bad, 0u) << "of " << stamps << " stamps; first: " << first_bad;
}
