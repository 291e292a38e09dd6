/*
 * Turns an ELF file, or a merged file that holds several images, into raw binaries or a package.
 * ElfToBinPkg drives the run: LoadElfImages fills the records and writes the images of a merged
 * input beside it, the startup code is checked, and FinishBinary converts the images one by one
 * into outputs that wait under temporary names. Nothing is committed or packed until the whole set
 * is converted. These steps share the list of extracted files, and a failed run removes what it
 * names. FmtFileField stands apart and just prints image names.
 */
#include "packer/elfpkg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "packer/compress.h"
#include "packer/package.h"
#include "packer/toolchain.h"
#include "packer/zipformat.h"

namespace brenko {

// An empty BRENKO_OBJCOPY counts as unset, so the fixed path applies then too. ElfToBinPkg falls
// back on this when its inputs name no objcopy.
std::string DefaultObjcopyPath() {
  const char* env = std::getenv("BRENKO_OBJCOPY");
  return env && *env ? env : "/usr/bin/arm-none-eabi-objcopy";
}

bool FmtFileField(const std::string& path) {
  try {
    File f = OpenFile(path, "rb");
    if (!f) {
      PrintErrorWithCode("Open file %s failed", path.c_str());
      return false;
    }
    uint8_t magic[4] = {};
    if (fread(magic, 1, 4, f.get()) == 4 && support::load_u32(magic) == kElfMagic) {
      PrintLine(GetFileBaseName(path));
      return true;
    }
    // The magic test has consumed four bytes, but the package header starts at offset 0.
    rewind(f.get());
    BoundedReader rd(f.get(), path);
    Bytes head = rd.read(kPkgHeaderSize, "package header");
    BinPkgHeader h = BinPkgHeader::decode(head.data());
    if (h.param_size > 0) rd.read(h.param_size, "parameter block");
    if (h.version == "112") {
      Bytes pt = rd.read(kPartitionHeadSize, "partition table");
      // The row count is widened before the multiplication: 0x20000000 rows of 12 bytes make
      // 0x180000000 bytes, which 32 bits would cut to 0x80000000.
      rd.read(static_cast<uint64_t>(support::load_u32(pt.data() + 16)) * kPartitionRowSize, "partition rows");
    }
    rd.need(static_cast<uint64_t>(h.image_count) * kImageRecordSize, "image records");
    for (uint32_t i = 0; i < h.image_count; ++i) {
      Bytes rec = rd.read(kImageRecordSize, "image record");
      PrintLine(FieldText(rec.data(), 64));
    }
    return true;
  } catch (const std::exception& e) {
    PrintError("FmtFileField error:%s", e.what());
  }
  return false;
}

// A false result can leave finished files behind. Their paths are in `extracted`, and the caller
// has to remove them; `records` may be filled by then as well.
bool LoadElfImages(const std::string& path, std::vector<PkgImageRecord>& records, PkgDescription& description,
                   std::shared_ptr<PartitionTable>& table, std::vector<std::string>& extracted, bool& merged) {
  File f = OpenFile(path, "rb");
  if (!f) {
    PrintErrorWithCode("Open file %s failed", path.c_str());
    return false;
  }
  uint8_t magic[4] = {};
  merged = !(fread(magic, 1, 4, f.get()) == 4 && support::load_u32(magic) == kElfMagic);
  if (!merged) {
    PkgImageRecord r;
    // A plain ELF file yields one record that has just its name; FinishBinary adds the digest
    // later. Nothing goes into `extracted`, so a cleanup after a failure cannot take the input for
    // an intermediate file.
    r.name = GetFileBaseName(path).substr(0, 63);
    records.push_back(r);
    return true;
  }
  try {
    rewind(f.get());
    BoundedReader rd(f.get(), path);
    Bytes head = rd.read(kPkgHeaderSize, "package header");
    BinPkgHeader h = BinPkgHeader::decode(head.data());
    description.param_count = h.param_count;
    description.param_size = h.param_size;
    description.sec_boot = h.sec_boot;
    if (h.param_count > 0 && h.param_size != 0) description.params = rd.read(h.param_size, "parameter block");
    if (h.version == "112") {
      table = std::make_shared<PartitionTable>();
      Bytes pt = rd.read(kPartitionHeadSize, "partition table");
      table->decode_head(pt.data());
      Bytes rows = rd.read(static_cast<uint64_t>(table->count) * kPartitionRowSize, "partition rows");
      for (uint32_t i = 0; i < table->count; ++i) table->rows.push_back(PartitionTable::decode_row(rows.data() + 12ull * i));
    }
    rd.need(static_cast<uint64_t>(h.image_count) * kImageRecordSize, "image records");
    for (uint32_t i = 0; i < h.image_count; ++i) {
      Bytes rec = rd.read(kImageRecordSize, "image record");
      records.push_back(PkgImageRecord::decode(rec.data()));
    }
    // The image bytes follow the record table back to back in record order. The reader moves
    // forward through them, so this loop must not skip or reorder a record.
    for (const auto& r : records) {
      if (!IsSafeImageName(r.name)) {
        PrintError("Invalid image name '%s' in %s", r.name.c_str(), path.c_str());
        return false;
      }
      std::string out_path = GetFileDir(path) + r.name + GetFileExt(path);
      if (SamePath(out_path, path)) {
        PrintError("Image file %s would replace the input", out_path.c_str());
        return false;
      }
      rd.need(r.size, "image bytes");
      // The extracted files are the run's own and go at its end: a name
      // already taken (a file, a link) is not replaced.
      if (NameTaken(out_path)) {
        PrintError("Image file %s exists; the run would replace it", out_path.c_str());
        return false;
      }
      Output out(out_path);
      if (!out) {
        PrintErrorWithCode("create new axf/elf file %s failed", out_path.c_str());
        return false;
      }
      // The path is listed after NameTaken has let it pass, so the cleanup cannot delete a file
      // that was there before. Listing it ahead of the copy covers a failure in the steps that
      // follow.
      extracted.push_back(out_path);
      if (!rd.copy_to(out.get(), r.size, "image bytes") || fflush(out.get()) != 0) {
        PrintErrorWithCode("create new axf/elf file %s failed", out_path.c_str());
        return false;
      }
      // The header is read back from the written copy. 52 bytes are a 32-bit ELF header, and the
      // section header table it describes must end within the record's size: an end at 4496 with a
      // size of 4400 is refused.
      rewind(out.get());
      uint8_t eh[52] = {};
      size_t got = fread(eh, 1, sizeof(eh), out.get());
      if (got < sizeof(eh) || ElfSectionHeaderEnd(eh) > r.size) {
        PrintError("The size of the Axf/elf file %s is incorrect", out_path.c_str());
        return false;
      }
      if (!out.commit()) {
        PrintErrorWithCode("create new axf/elf file %s failed", out_path.c_str());
        return false;
      }
    }
    return true;
  } catch (const std::exception& e) {
    PrintError("Make binpkg from elf error:%s", e.what());
  }
  return false;
}

namespace {

// A scratch file of the run, removed when the run is done with it.
struct ScratchName {
  std::string path;
  ~ScratchName() {
    if (!path.empty()) RemoveFile(path);
  }
};

// The RAM-layout tail after the binary's `size` bytes.
Bytes RamLayoutTail(const std::vector<SectionSizeEntry>& ram, uint32_t size) {
  support::ByteWriter w;
  for (const auto& e : ram) w.bytes(e.encode());
  ImageTail tail;
  tail.mark = 1;
  tail.entryCount = static_cast<uint8_t>(ram.size());
  tail.structVersion = 1;
  // Both offsets hold the length of the binary before this block: after 0x4000 bytes of binary,
  // the first entry lies at 0x4000.
  tail.xiplimit = size;
  tail.compstart = size;
  w.bytes(tail.encode());
  return w.take();
}

// The binary of one image: the toolchain converts the ELF file into a
// scratch file, which is zipped again from the stored block or copied, the
// RAM-layout tail follows; `pending` then holds the whole binary, written
// beside `bin` for the caller to put in place or drop, and `r` gets its
// digest.
bool FinishBinary(const std::string& elf, const std::string& ext, const std::string& objcopy,
                  const std::string& bin, PkgImageRecord& r, std::unique_ptr<Output>& pending) {
  ScratchName raw{CreateScratchFile(ScratchDir(), ".bin")};
  if (raw.path.empty()) {
    PrintErrorWithCode("create file in %s failed", ScratchDir().c_str());
    return false;
  }
  RemoveFile(raw.path);  // the tool's output must be its own
  std::vector<std::string> cmd{objcopy, "-O", "binary", elf, raw.path};
  if (!RunToolCommand(cmd)) {
    PrintErrorWithCode("run cmd %s failed", CommandText(cmd).c_str());
    return false;
  }
  // The scratch file was removed before the tool ran, so finding it here shows that the tool wrote
  // it, beyond what its exit status says.
  if (!FileExists(raw.path)) {
    PrintError("can't find file %s", raw.path.c_str());
    return false;
  }
  SI_Chdr hdr;
  std::vector<SectionGroup> groups;
  std::shared_ptr<EntityLayout> layout;
  int64_t position = 0;
  std::vector<SectionSizeEntry> ram;
  // Both results are read alike: below zero ends the run, 1 means the information was found, and
  // other values let the binary go on without it.
  int rc_c = ReadCompressInfo(elf, hdr, groups, layout, position);
  int rc_r = ReadRamLayoutTable(elf, ram);
  if (rc_c < 0 || rc_r < 0) {
    PrintError("Get info failed from %s", elf.c_str());
    return false;
  }
  std::unique_ptr<Output> out;
  // A block without groups gives nothing to zip, so such a binary is copied as it is. Both
  // branches leave the result in `out`, aimed at `bin` but not yet in place.
  if (rc_c == 1 && hdr.groupCount > 0 && !groups.empty()) {
    std::vector<SectionSizeEntry> listing;
    // The toolchain was chosen by the lower-cased extension; the listing follows it.
    if (!GetSectionSizes(elf, Lowered(ext), listing)) {
      PrintError("Get sections. from %s failed!!", elf.c_str());
      return false;
    }
    ZipArgs za;
    SetZipArgsFromChdr(za, raw.path, bin, hdr, groups);
    if (layout) CopyPsramBlock(za.psram, layout->psram);
    if (!BuildZipImage(za, listing, layout, false, out)) {
      PrintError("Zip section bin file failed");
      return false;
    }
  } else {
    File in = OpenFile(raw.path, "rb");
    out = std::make_unique<Output>(bin);
    if (!in || !*out || !CopyBytes(in.get(), out->get(), BoundedReader(in.get(), raw.path).remaining())) {
      PrintErrorWithCode("write file %s failed", bin.c_str());
      return false;
    }
  }
  if (rc_r == 1) {
    // The tail belongs after whatever the zip or copy step wrote, so the end is sought first and
    // its offset becomes the recorded size. If that fails the size is -1, and the test below stops
    // before the tail is written.
    const long size = fseek(out->get(), 0, SEEK_END) == 0 ? ftell(out->get()) : -1;
    const Bytes tail = RamLayoutTail(ram, static_cast<uint32_t>(size));
    if (size < 0 || !WriteAll(out->get(), tail.data(), tail.size())) {
      PrintErrorWithCode("Opening file %s failed", bin.c_str());
      return false;
    }
  }
  // The digest is taken from the file by name, so buffered bytes have to reach it first, or the
  // hash could miss the end of the binary.
  if (fflush(out->get()) != 0) {
    PrintErrorWithCode("write file %s failed", bin.c_str());
    return false;
  }
  r.hash = Sha256FileHex(out->tmp());
  pending = std::move(out);
  return true;
}

}  // namespace

// `inputs` must hold at least the file to convert; a second and a third entry name objdump and
// objcopy. On success the input file itself is deleted.
bool ElfToBinPkg(const std::vector<std::string>& inputs) {
  std::vector<std::string> extracted;
  bool ok = false;
  const std::string& input = inputs[0];
  try {
    std::vector<PkgImageRecord> records;
    PkgDescription desc;
    std::shared_ptr<PartitionTable> table;
    // A merged input gives a package whatever its number of images: its
    // parameters and partition table travel only there.
    bool merged = false;
    if (!LoadElfImages(input, records, desc, table, extracted, merged)) {
      for (const auto& p : extracted) RemoveFile(p);
      return false;
    }
    // Failed exits after loading go through here, so extracted ELF files do not outlive them.
    // `extracted` is declared outside the try block because the handler needs it too.
    auto fail = [&]() {
      for (const auto& p : extracted) RemoveFile(p);
      return false;
    };
    if (!EnsureScratchDir()) return fail();
    const std::string dir = GetFileDir(input);
    const std::string ext = GetFileExt(input);
    // The test ignores case, but the paths below keep the extension as given, because
    // LoadElfImages wrote the extracted files with that same spelling.
    if (Lowered(ext) != ".elf") {
      PrintError("fromelf is not available on this system: %s needs the ARM toolchain; only .elf inputs are converted",
                 input.c_str());
      return fail();
    }
    const std::string objdump = inputs.size() > 1 ? inputs[1] : DefaultObjdumpPath();
    const std::string objcopy = inputs.size() > 2 ? inputs[2] : DefaultObjcopyPath();
    std::string pkg_path = input;
    ChangeFileExt(pkg_path, ".binpkg");
    {
      // Paths are compared before a tool runs. For a merged a.elf with images x and y, the reads
      // include x.elf and y.elf, and the writes are x.bin, y.bin and a.binpkg.
      std::vector<CommandFile> reads{{"input", input}, {"objdump", objdump}, {"objcopy", objcopy}}, writes;
      for (const auto& r : records) {
        reads.push_back({"ELF file of " + r.name, dir + r.name + ext});
        writes.push_back({"binary of " + r.name, dir + r.name + ".bin"});
      }
      if (merged) writes.push_back({"package", pkg_path});
      if (!OutputsApart(reads, writes)) return fail();
    }

    for (const auto& r : records) {
      std::string elf = dir + r.name + ext;
      std::string listing = CreateScratchFile(ScratchDir(), ".txt");
      if (listing.empty()) {
        PrintErrorWithCode("create file in %s failed", ScratchDir().c_str());
        return fail();
      }
      if (!CheckStartupCode({objdump, "-d", elf}, listing, true)) return fail();
    }
    // Every binary is whole before any output is put in place.
    std::vector<std::unique_ptr<Output>> binaries;
    for (auto& r : records) {
      std::string elf = dir + r.name + ext;
      // The new empty slot is filled by FinishBinary, which keeps `binaries` in the order of
      // `records`. The digest lands in `r` before WriteBinPkg gets the records.
      if (!FinishBinary(elf, ext, objcopy, dir + r.name + ".bin", r, binaries.emplace_back())) return fail();
    }
    if (merged) {
      // The binaries of a package are its inputs only: read where they
      // wait, they go with the run.
      std::vector<std::string> bins;
      for (const auto& b : binaries) bins.push_back(b->tmp());
      ok = WriteBinPkg(bins, pkg_path, records, desc, table, false);
    } else {
      ok = binaries[0]->commit();  // an ELF file is one image
      if (!ok) PrintErrorWithCode("write file %s failed", (dir + records[0].name + ".bin").c_str());
    }
    if (!ok) return fail();
  } catch (const std::exception& e) {
    PrintError("Make binpkg from elf error:%s", e.what());
    for (const auto& p : extracted) RemoveFile(p);
    return false;
  }
  // Complete: the intermediate ELF files and the input go.
  for (const auto& p : extracted) RemoveFile(p);
  // This point is reached after the commit or WriteBinPkg has succeeded, so a failed run keeps the
  // input for another try.
  RemoveFile(input);
  return true;
}

}  // namespace brenko
