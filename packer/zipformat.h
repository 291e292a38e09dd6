#pragma once
// Zipped image format: section groups and records, RAM layout, tail, the
// compress-information block of an ELF file, and the zip options record.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "packer/toolchain.h"

namespace brenko {

inline constexpr uint32_t kSectionMagic = 0xA5305CA0;
inline constexpr uint32_t kSectionBlockStart = 0xA5305CBA;
inline constexpr uint32_t kSectionBlockEnd = 0xA5305CBD;
inline constexpr uint32_t kTailMagic = 0x52414D43;   // "CMAR"
inline constexpr uint32_t kChdrMagic = 0x4643537E;   // "~SCF"
inline constexpr uint32_t kKvtTag = 0x54564B3F;      // "?KVT"
inline constexpr uint32_t kRvtTag = 0x5456523F;      // "?RVT"
inline constexpr size_t kSectionInfoSize = 56;
inline constexpr size_t kTailSize = 20;
inline constexpr size_t kChdrSize = 84;
inline constexpr size_t kPsramBlockSize = 40;

struct SectionInfo {
  uint32_t magic = kSectionMagic;
  uint32_t addr = 0;      // configuration: load address; stored: offset in the file
  uint32_t newlen = 0;
  uint32_t origaddr = 0;
  uint32_t origlen = 0;
  uint8_t type = 0;
  uint8_t flags = 0;      // bits 0-3 compressed, bits 4-7 text code
  uint8_t grpId = 0;
  uint8_t kind = 0;
  std::array<uint8_t, 32> digest{};

  bool compressed() const { return (flags & 0x0F) != 0; }
  Bytes encode() const;
  static SectionInfo decode(const uint8_t* p);
};

struct SectionGroup {
  uint8_t grpId = 0;
  uint8_t count = 0;
  uint16_t reserved = 0;
  uint32_t grpSize = 0;
  std::vector<SectionInfo> sections;
};

struct PsramBlock {
  std::string imgtype;  // at most 16 characters
  uint32_t psramstartAddr = 0, psramendAddr = 0, psramNCstartAddr = 0, psramNCendAddr = 0,
           msmbNCstartAddr = 0, msmbNCendAddr = 0;

  Bytes encode() const;
  static PsramBlock decode(const uint8_t* p);
};

struct EntityLayout {
  PsramBlock psram;
  std::vector<SectionSizeEntry> entries;
  Bytes extra;
};

uint32_t EntityLayoutSize(const EntityLayout& layout);
Bytes SerializeEntityLayout(const EntityLayout& layout);

struct ImageTail {
  uint32_t layoutSize = 0;  // 24 bits
  uint8_t mark = 0;
  uint8_t entryCount = 0;
  uint8_t structVersion = 1;
  uint32_t xiplimit = 0;
  uint32_t compstart = 0;
  uint32_t magic = kTailMagic;

  Bytes encode() const;
  static ImageTail decode(const uint8_t* p);
};

struct SI_Chdr {
  uint32_t magic = kChdrMagic;
  uint32_t flashloadAddr = 0;
  uint32_t flashxipEnding = 0;
  uint32_t flashloadSize = 0;
  uint32_t groupCount = 0;

  Bytes encode() const;
  static SI_Chdr decode(const uint8_t* p);
};

struct ZipArgs {
  std::string bin, map, cfg, out, prh;
  std::string header;  // the memory-layout header file the configuration names (read by LoadZipConfig)
  uint32_t flashloadAddr = 0, flashxipEnding = 0, flashloadSize = 0;
  PsramBlock psram;
  std::vector<SectionGroup> groups;
};

bool RamLayoutComplete(const ZipArgs& args);
PsramBlock& CopyPsramBlock(PsramBlock& dst, const PsramBlock& src);
void SetZipArgsFromChdr(ZipArgs& args, const std::string& bin, const std::string& out, const SI_Chdr& hdr,
                        std::vector<SectionGroup> groups);

// RAM-layout description of a zipped image (.bin) or of an ELF file with a
// compress-information block (.elf); the reason of a failure goes to `error`.
bool ReadImageTail(const std::string& path, PsramBlock& block, std::string& error);

// ---- ELF information blocks ---------------------------------------------------------
int ReadRamLayoutTable(const std::string& path, std::vector<SectionSizeEntry>& entries);
int ReadCompressInfo(const std::string& path, SI_Chdr& hdr, std::vector<SectionGroup>& groups,
                     std::shared_ptr<EntityLayout>& layout, int64_t& position);
// The ELF file named like `image_path` with the compress-information block
// appended, written whole into `pending` (an output for the ELF file that the
// caller puts in place; dropped, the ELF file stays as it was). `image_now`
// is where the zipped image's own bytes wait, read when the two share a name.
bool WriteCompressInfo(const SI_Chdr& hdr, const std::string& image_path, const std::string& image_now,
                       const std::vector<SectionGroup>& groups, const std::shared_ptr<EntityLayout>& layout,
                       std::unique_ptr<Output>& pending);

}  // namespace brenko
