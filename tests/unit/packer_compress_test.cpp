// The zipped image's bytes, pinned by their digest: one section, and
// several in two groups (compressed, stored for want of gain, stored as
// configured), made from synthetic inputs the test builds itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "packer/common.h"
#include "packer/compress.h"
#include "packer_test_util.h"

namespace {

using namespace brenko;

constexpr uint32_t kLoad = 0x00800000;
constexpr uint32_t kXip = 0x1000;

// Bytes shaped like code: a few words repeated with small changes
// (compressible), or noise (not).
Bytes Synthetic(size_t n, uint32_t seed, bool noise) {
  Bytes b(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = noise ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>((i % 64) ^ ((x >> 29) == 0 ? x >> 16 : 0));
  }
  return b;
}

struct Sect {
  uint8_t group;
  uint32_t size;
  uint8_t flags;  // 1: compressed
  bool noise;
};

// The image BuildZipImage writes for `sects` (laid out one after another
// from the XIP end), as the digest of its bytes.
std::string ZippedDigest(const std::vector<Sect>& sects) {
  const std::string dir = packer_test::TempDir();
  ZipArgs a;
  a.bin = dir + "/in.bin";
  a.out = dir + "/out.bin";
  a.flashloadAddr = kLoad;
  a.flashxipEnding = kLoad + kXip;
  a.flashloadSize = 0x80000;
  Bytes input = Synthetic(kXip, 7, false);
  std::vector<SectionSizeEntry> listing;
  uint32_t at = kLoad + kXip;
  for (size_t i = 0; i < sects.size(); ++i) {
    const Sect& s = sects[i];
    while (a.groups.size() <= s.group) {
      a.groups.emplace_back();
      a.groups.back().grpId = static_cast<uint8_t>(a.groups.size() - 1);
      a.groups.back().grpSize = 0x30000;
    }
    SectionInfo info;
    info.addr = at;
    info.origaddr = 0x20000000 + (at - kLoad);
    info.origlen = s.size;
    info.type = static_cast<uint8_t>(i + 1);
    info.flags = s.flags;
    info.grpId = s.group;
    a.groups[s.group].sections.push_back(info);
    SectionSizeEntry e;
    e.lma = at;
    e.vma = info.origaddr;
    e.set(s.size, i % 2 ? 1 : 2);
    listing.push_back(e);
    const Bytes body = Synthetic(s.size, static_cast<uint32_t>(i * 977 + 1), s.noise);
    input.insert(input.end(), body.begin(), body.end());
    at += s.size;
  }
  for (auto& g : a.groups) g.count = static_cast<uint8_t>(g.sections.size());
  if (!WriteOutput(a.bin, input)) return "input not written";
  std::shared_ptr<EntityLayout> layout;
  std::unique_ptr<Output> pending;
  if (!BuildZipImage(a, listing, layout, false, pending)) return "not built";
  return Sha256FileHex(pending->tmp());
}

TEST(PackerCompress, ZippedImageBytesStayTheSame) {
  struct Case {
    const char* name;
    std::vector<Sect> sects;
    const char* digest;
  } cases[] = {
      {"one compressed section", {{0, 0x10000, 1, false}}, "CDFCDBB36A2212227704BC8024D7B82319C5C3F25FC4CE4305AF093585D3E2E3"},
      {"seven sections in two groups",
       {{0, 0xC000, 1, false},
        {0, 0x2000, 1, true},  // noise: stored, its compressed flag cleared
        {0, 0x1000, 0, false},
        {1, 0x8000, 1, false},
        {1, 0x6000, 1, false},
        {1, 0xA000, 1, false},
        {1, 0x0FFE, 1, false}},  // an odd length: the next stream after padding
       "0581B419C55ABB125DE416F82CE996F1095202C42AB9F7ACE40BB3C6BBC163A2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ZippedDigest(c.sects), c.digest) << c.name;
}

}  // namespace
