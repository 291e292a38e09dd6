/*
 * Encodes and decodes the records appended to packed images and ELF files, and finds them again
 * from the end of the file. A 20-byte trailer comes last and gives a tag and the size or entry
 * count of the block before it, so readers check the trailer first and then step back.
 * WriteCompressInfo lays down the header, the section groups and an optional RAM layout in the
 * order that ReadCompressInfo and the ELF branch of ReadImageTail walk them, so these three must
 * change together. ByteReader exceptions are caught inside the readers and turned into error
 * results.
 */
#include "packer/zipformat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brenko {

using support::ByteReader;
using support::ByteWriter;
using support::load_u16;
using support::load_u32;

Bytes SectionInfo::encode() const {
  ByteWriter w(kSectionInfoSize);
  w.u32(magic).u32(addr).u32(newlen).u32(origaddr).u32(origlen).u8(type).u8(flags).u8(grpId).u8(kind);
  w.bytes(digest);
  return w.take();
}

SectionInfo SectionInfo::decode(const uint8_t* p) {
  SectionInfo s;
  s.magic = load_u32(p);
  s.addr = load_u32(p + 4);
  s.newlen = load_u32(p + 8);
  s.origaddr = load_u32(p + 12);
  s.origlen = load_u32(p + 16);
  s.type = p[20];
  s.flags = p[21];
  s.grpId = p[22];
  s.kind = p[23];
  std::memcpy(s.digest.data(), p + 24, 32);
  return s;
}

Bytes PsramBlock::encode() const {
  ByteWriter w(kPsramBlockSize);
  w.fixed(support::to_bytes(imgtype), 16);
  w.u32(psramstartAddr).u32(psramendAddr).u32(psramNCstartAddr).u32(psramNCendAddr);
  w.u32(msmbNCstartAddr).u32(msmbNCendAddr);
  return w.take();
}

PsramBlock PsramBlock::decode(const uint8_t* p) {
  PsramBlock b;
  b.imgtype = FieldText(p, 16);
  b.psramstartAddr = load_u32(p + 16);
  b.psramendAddr = load_u32(p + 20);
  b.psramNCstartAddr = load_u32(p + 24);
  b.psramNCendAddr = load_u32(p + 28);
  b.msmbNCstartAddr = load_u32(p + 32);
  b.msmbNCendAddr = load_u32(p + 36);
  return b;
}

// The 44 fixed bytes are the 40-byte PSRAM block and two 16-bit counts. Three entries and 8 extra
// bytes give 44 + 36 + 8 = 88.
uint32_t EntityLayoutSize(const EntityLayout& l) {
  return static_cast<uint32_t>(44 + 12 * l.entries.size() + l.extra.size());
}

// Both counts are stored in 16 bits, so entries and extra may each hold at most 65535 elements.
// The order must match the version 110 part of ReadCompressInfo.
Bytes SerializeEntityLayout(const EntityLayout& l) {
  ByteWriter w(EntityLayoutSize(l));
  w.bytes(l.psram.encode()).u16(static_cast<uint16_t>(l.entries.size()));
  for (const auto& e : l.entries) w.bytes(e.encode());
  w.u16(static_cast<uint16_t>(l.extra.size())).bytes(l.extra);
  return w.take();
}

Bytes ImageTail::encode() const {
  ByteWriter w(kTailSize);
  w.u24(layoutSize).zeros(2).u8(mark).u8(entryCount).u8(structVersion).u32(xiplimit).u32(compstart).u32(magic);
  return w.take();
}

ImageTail ImageTail::decode(const uint8_t* p) {
  ImageTail t;
  // The size has only three bytes; the mask removes the fourth, which belongs to the zero filler.
  t.layoutSize = load_u32(p) & 0xFFFFFF;
  t.mark = p[5];
  t.entryCount = p[6];
  t.structVersion = p[7];
  t.xiplimit = load_u32(p + 8);
  t.compstart = load_u32(p + 12);
  t.magic = load_u32(p + 16);
  return t;
}

// The 64 zero bytes put groupCount at offset 80, where the readers load it directly.
Bytes SI_Chdr::encode() const {
  ByteWriter w(kChdrSize);
  w.u32(magic).u32(flashloadAddr).u32(flashxipEnding).u32(flashloadSize).zeros(64).u32(groupCount);
  return w.take();
}

SI_Chdr SI_Chdr::decode(const uint8_t* p) {
  SI_Chdr h;
  h.magic = load_u32(p);
  h.flashloadAddr = load_u32(p + 4);
  h.flashxipEnding = load_u32(p + 8);
  h.flashloadSize = load_u32(p + 12);
  h.groupCount = load_u32(p + 80);
  return h;
}

// Zero stands for a value not given, so a layout with any address at 0 counts as incomplete.
bool RamLayoutComplete(const ZipArgs& a) {
  const PsramBlock& b = a.psram;
  return !b.imgtype.empty() && b.psramstartAddr && b.psramendAddr && b.psramNCstartAddr && b.psramNCendAddr &&
         b.msmbNCstartAddr && b.msmbNCendAddr;
}

PsramBlock& CopyPsramBlock(PsramBlock& dst, const PsramBlock& src) {
  dst = src;
  // Cut to the 16 bytes that encode can store, so the copy compares equal to what a later decode
  // yields.
  if (dst.imgtype.size() > 16) dst.imgtype.resize(16);
  return dst;
}

// Sets only these fields and leaves the rest of args as it was. The header's groupCount is not
// carried over; the groups vector has its own length.
void SetZipArgsFromChdr(ZipArgs& args, const std::string& bin, const std::string& out, const SI_Chdr& hdr,
                        std::vector<SectionGroup> groups) {
  args.bin = bin;
  args.out = out;
  args.flashloadAddr = hdr.flashloadAddr;
  args.flashxipEnding = hdr.flashxipEnding;
  args.flashloadSize = hdr.flashloadSize;
  args.groups = std::move(groups);
}

// Fetches just the PSRAM block: from the RAM layout before the tail of a .bin, or from behind the
// compress info of an .elf. It prints nothing; the reason for a failure is left in error, and
// block is written only on success. Extensions match in all lower or all upper case.
bool ReadImageTail(const std::string& path, PsramBlock& block, std::string& error) {
  EndReader file(path);
  if (!file.is_open()) {
    error = FormatString("Open file failed, error:%d", errno);
    return false;
  }
  std::string ext = GetFileExt(path);
  if (ext == ".bin" || ext == ".BIN") {
    const uint8_t* t = file.from_end(kTailSize, kTailSize);
    if (!t || ImageTail::decode(t).magic != kTailMagic) {
      error = "Can't find tail magic";
      return false;
    }
    ImageTail tail = ImageTail::decode(t);
    if (tail.structVersion == 1) {
      error = "No psram addr info in bin file.";
      return false;
    }
    if (tail.structVersion != 2) {
      error = "Unknown struct version in bin's tail!";
      return false;
    }
    // The layout ends where the tail begins and opens with the PSRAM block, so going back by both
    // sizes lands on its first byte.
    const uint8_t* p = file.from_end(kTailSize + static_cast<uint64_t>(tail.layoutSize), kPsramBlockSize);
    if (!p || tail.layoutSize < kPsramBlockSize) {
      error = "Invalid RAM layout size in bin's tail.";
      return false;
    }
    block = PsramBlock::decode(p);
    return true;
  }
  if (ext == ".elf" || ext == ".ELF") {
    const uint8_t* t = file.from_end(kTailSize, kTailSize);
    if (!t || load_u32(t + 16) != kKvtTag) {
      error = "Find KVT info failed.";
      return false;
    }
    uint32_t size = load_u32(t + 4);
    uint16_t version = load_u16(t + 8);
    // At least a full header is requested so that its fixed offsets can be read even if the stored
    // size is smaller. The reader below covers only size bytes, so skipping the header then fails.
    const uint8_t* h = file.from_end(static_cast<uint64_t>(size) + kTailSize, std::max<uint64_t>(size, kChdrSize));
    if (!h || load_u32(h) != kChdrMagic) {
      error = "Get compress info(SI_Chdr)  failed!";
      return false;
    }
    try {
      ByteReader rd(std::span(h, size));
      rd.skip(kChdrSize);
      uint32_t groups = load_u32(h + 80);
      for (uint32_t g = 0; g < groups; ++g) {
        rd.skip(1);
        uint8_t count = rd.u8();
        // Passes over the reserved half-word and the 32-bit group size; only the section count
        // matters for reaching the layout.
        rd.skip(6);
        rd.skip(static_cast<size_t>(count) * kSectionInfoSize);
      }
      // Of the known versions, 110 alone carries a RAM layout after the groups.
      if (version == 110) {
        block = PsramBlock::decode(rd.view(kPsramBlockSize).data());
        return true;
      }
    } catch (const std::exception&) {
      error = "Get compress info error, Size difference!";
      return false;
    }
    if (version == 101 || version == 111) {
      error = "No ramlayout info!";
    } else {
      error = "Get compress info error, Unknown KVT Ver.";
    }
    return false;
  }
  error = "Unknown file format when getting ramlayout info.";
  return false;
}

// Returns 1 when a table was read, 0 when the file has none and -1 after a printed error. Rows are
// appended to entries, so earlier contents stay.
int ReadRamLayoutTable(const std::string& path, std::vector<SectionSizeEntry>& entries) {
  EndReader file(path);
  if (!file.is_open()) {
    PrintErrorWithCode("Open file %s failed!", path.c_str());
    return -1;
  }
  const uint8_t* t = file.from_end(kTailSize, kTailSize);
  if (!t || load_u32(t + 16) != kRvtTag) return 0;
  uint32_t n = load_u32(t + 4);
  // The 64-bit factor keeps a damaged count from wrapping: 0x20000000 entries need 0x180000000
  // bytes, which 32 bits would shorten to 0x80000000.
  const uint8_t* p = file.from_end(kTailSize + 12ull * n, 12ull * n);
  if (!p) {
    PrintError("RAM-layout table of %u entries does not fit in %s", n, path.c_str());
    return -1;
  }
  for (uint32_t i = 0; i < n; ++i) entries.push_back(SectionSizeEntry::decode(p + 12ull * i));
  return 1;
}

// Returns 1 when the block was read, 0 when the file has no such trailer and -1 after a printed
// error. On failure groups and position are unchanged, but hdr may already be filled in. Versions
// without a RAM layout leave layout as the caller passed it.
int ReadCompressInfo(const std::string& path, SI_Chdr& hdr, std::vector<SectionGroup>& groups,
                     std::shared_ptr<EntityLayout>& layout, int64_t& position) {
  EndReader file(path);
  if (!file.is_open()) {
    PrintErrorWithCode("Open file %s failed!", path.c_str());
    return -1;
  }
  const uint8_t* t = file.from_end(kTailSize, kTailSize);
  if (!t || load_u32(t + 16) != kKvtTag) return 0;
  uint32_t size = load_u32(t + 4);
  uint16_t version = load_u16(t + 8);
  const uint8_t* h = file.from_end(static_cast<uint64_t>(size) + kTailSize, std::max<uint64_t>(size, kChdrSize));
  if (!h || load_u32(h) != kChdrMagic) {
    PrintError("Get compress info failed!");
    return -1;
  }
  hdr = SI_Chdr::decode(h);
  if (version != 101 && version != 110 && version != 111) {
    PrintError("Get compress info error, Unknown KVT Ver.");
    return -1;
  }
  try {
    ByteReader rd(std::span(h, size));
    rd.skip(kChdrSize);
    // Groups collect here first, so a block that breaks off midway adds none to the caller's list.
    std::vector<SectionGroup> read;
    for (uint32_t g = 0; g < hdr.groupCount; ++g) {
      SectionGroup grp;
      grp.grpId = rd.u8();
      grp.count = rd.u8();
      grp.reserved = rd.u16();
      grp.grpSize = rd.u32();
      for (uint8_t i = 0; i < grp.count; ++i) grp.sections.push_back(SectionInfo::decode(rd.view(kSectionInfoSize).data()));
      read.push_back(std::move(grp));
    }
    if (version == 110) {
      auto l = std::make_shared<EntityLayout>();
      l->psram = PsramBlock::decode(rd.view(kPsramBlockSize).data());
      uint16_t count = rd.u16();
      for (uint16_t i = 0; i < count; ++i) l->entries.push_back(SectionSizeEntry::decode(rd.view(12).data()));
      uint16_t extra = rd.u16();
      l->extra = rd.bytes(extra);
      layout = l;
    }
    // Bytes left over mean the stored size and the contents disagree, which is treated like a
    // block that is too short.
    if (!rd.at_end()) throw std::length_error("size");
    groups.insert(groups.end(), read.begin(), read.end());
  } catch (const std::exception&) {
    PrintError("Get compress info error, Size difference!");
    return -1;
  }
  // The block's start as an offset from the end of the file: size 200 gives -220.
  position = -(static_cast<int64_t>(size) + static_cast<int64_t>(kTailSize));
  return 1;
}

// Builds a copy of the ELF with the block and trailer added and hands it over in pending, which is
// set only on success. hdr.groupCount must equal groups.size(), since readers walk that many
// groups.
bool WriteCompressInfo(const SI_Chdr& hdr, const std::string& image_path, const std::string& image_now,
                       const std::vector<SectionGroup>& groups, const std::shared_ptr<EntityLayout>& layout,
                       std::unique_ptr<Output>& pending) {
  std::string elf = image_path;
  ChangeFileExt(elf, ".elf");
  if (!FileExists(elf)) {
    PrintError("Can't find file %s when making ziped config info", elf.c_str());
    return false;
  }
  {
    SI_Chdr h;
    std::vector<SectionGroup> g;
    std::shared_ptr<EntityLayout> l;
    int64_t pos = 0;
    ReadCompressInfo(elf, h, g, l, pos);
  }
  ByteWriter w;
  w.bytes(hdr.encode());
  for (const auto& g : groups) {
    // The count comes from the sections actually held, not from g.count, and must fit in one byte.
    w.u8(g.grpId).u8(static_cast<uint8_t>(g.sections.size())).u16(g.reserved).u32(g.grpSize);
    for (const auto& s : g.sections) w.bytes(s.encode());
  }
  uint16_t version = 111;
  if (layout) {
    version = 110;
    w.bytes(SerializeEntityLayout(*layout));
  }
  // Taken before the trailer is added, because readers step back by this size plus the trailer.
  uint32_t size = static_cast<uint32_t>(w.size());
  w.u32(0).u32(size).u16(version).u16(0).u32(0).u32(kKvtTag);
  // The ELF file and the block, written whole beside it; an image written
  // under the ELF's own name is read where it waits.
  File in = OpenFile(SamePath(elf, image_path) ? image_now : elf, "rb");
  if (!in) {
    PrintErrorWithCode("open file %s failed", elf.c_str());
    return false;
  }
  const uint64_t elf_size = BoundedReader(in.get(), elf).remaining();
  auto out = std::make_unique<Output>(elf);
  const Bytes block = w.take();
  // Flushing here brings out buffered write errors while the function can still report them.
  if (!*out || !CopyBytes(in.get(), out->get(), elf_size) || !WriteAll(out->get(), block.data(), block.size()) ||
      fflush(out->get()) != 0) {
    PrintErrorWithCode("write file %s failed", elf.c_str());
    return false;
  }
  pending = std::move(out);
  return true;
}

}  // namespace brenko
