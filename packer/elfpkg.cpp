#include "packer/elfpkg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "packer/compress.h"
#include "packer/package.h"
#include "packer/toolchain.h"
#include "packer/zipformat.h"

namespace brenko {

namespace {

constexpr uint32_t kElfMagic = 0x464C457F;

uint64_t FileLength(FILE* f) {
  struct stat st {};
  return fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

struct Truncated : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Need(FILE* f, uint64_t length, uint64_t n, const std::string& path, const char* what) {
  long pos = ftell(f);
  if (pos < 0 || static_cast<uint64_t>(pos) + n > length) {
    throw Truncated(FormatString("%s is truncated: %s needs %llu bytes at offset %ld", path.c_str(), what,
                                 static_cast<unsigned long long>(n), pos));
  }
}

Bytes ReadN(FILE* f, uint64_t length, uint64_t n, const std::string& path, const char* what) {
  Need(f, length, n, path, what);
  Bytes b(static_cast<size_t>(n));
  if (!ReadExact(f, b.data(), b.size())) throw std::runtime_error("read of " + path + " failed");
  return b;
}

uint64_t SectionHeaderEnd(const uint8_t* eh) {
  return static_cast<uint64_t>(support::load_u16(eh + 46)) * (support::load_u16(eh + 50) + 1u) + support::load_u32(eh + 32);
}

}  // namespace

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
    uint64_t len = FileLength(f.get());
    uint8_t magic[4] = {};
    if (fread(magic, 1, 4, f.get()) == 4 && support::load_u32(magic) == kElfMagic) {
      PrintLine(GetFileBaseName(path));
      return true;
    }
    rewind(f.get());
    Bytes head = ReadN(f.get(), len, kPkgHeaderSize, path, "package header");
    BinPkgHeader h = BinPkgHeader::decode(head.data());
    if (h.param_size > 0) ReadN(f.get(), len, h.param_size, path, "parameter block");
    if (h.version == "112") {
      Bytes pt = ReadN(f.get(), len, kPartitionHeadSize, path, "partition table");
      ReadN(f.get(), len, static_cast<uint64_t>(support::load_u32(pt.data() + 16)) * kPartitionRowSize, path,
            "partition rows");
    }
    Need(f.get(), len, static_cast<uint64_t>(h.image_count) * kImageRecordSize, path, "image records");
    for (uint32_t i = 0; i < h.image_count; ++i) {
      Bytes rec = ReadN(f.get(), len, kImageRecordSize, path, "image record");
      PrintLine(FieldText(rec.data(), 64));
    }
    return true;
  } catch (const std::exception& e) {
    PrintError("FmtFileField error:%s", e.what());
  }
  return false;
}

bool LoadElfImages(const std::string& path, std::vector<PkgImageRecord>& records, PkgDescription& description,
                   std::shared_ptr<PartitionTable>& table, std::vector<std::string>& extracted) {
  File f = OpenFile(path, "rb");
  if (!f) {
    PrintErrorWithCode("Open file %s failed", path.c_str());
    return false;
  }
  uint64_t len = FileLength(f.get());
  uint8_t magic[4] = {};
  if (fread(magic, 1, 4, f.get()) == 4 && support::load_u32(magic) == kElfMagic) {
    PkgImageRecord r;
    r.name = GetFileBaseName(path).substr(0, 63);
    records.push_back(r);
    return true;
  }
  try {
    rewind(f.get());
    Bytes head = ReadN(f.get(), len, kPkgHeaderSize, path, "package header");
    BinPkgHeader h = BinPkgHeader::decode(head.data());
    description.param_count = h.param_count;
    description.param_size = h.param_size;
    description.sec_boot = h.sec_boot;
    if (h.param_count > 0 && h.param_size != 0) description.params = ReadN(f.get(), len, h.param_size, path, "parameter block");
    if (h.version == "112") {
      table = std::make_shared<PartitionTable>();
      Bytes pt = ReadN(f.get(), len, kPartitionHeadSize, path, "partition table");
      table->decode_head(pt.data());
      Bytes rows = ReadN(f.get(), len, static_cast<uint64_t>(table->count) * kPartitionRowSize, path, "partition rows");
      for (uint32_t i = 0; i < table->count; ++i) table->rows.push_back(PartitionTable::decode_row(rows.data() + 12ull * i));
    }
    Need(f.get(), len, static_cast<uint64_t>(h.image_count) * kImageRecordSize, path, "image records");
    for (uint32_t i = 0; i < h.image_count; ++i) {
      Bytes rec = ReadN(f.get(), len, kImageRecordSize, path, "image record");
      records.push_back(PkgImageRecord::decode(rec.data()));
    }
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
      Need(f.get(), len, r.size, path, "image bytes");
      File out = OpenFile(out_path, "w+b");
      if (!out) {
        PrintErrorWithCode("create new axf/elf file %s failed", out_path.c_str());
        return false;
      }
      extracted.push_back(out_path);
      if (!CopyBytes(f.get(), out.get(), r.size)) throw std::runtime_error("copy to " + out_path + " failed");
      fflush(out.get());
      rewind(out.get());
      uint8_t eh[52] = {};
      size_t got = fread(eh, 1, sizeof(eh), out.get());
      if (got < sizeof(eh) || SectionHeaderEnd(eh) > r.size) {
        PrintError("The size of the Axf/elf file %s is incorrect", out_path.c_str());
        return false;
      }
    }
    return true;
  } catch (const std::exception& e) {
    PrintError("Make binpkg from elf error:%s", e.what());
  }
  return false;
}

bool ElfToBinPkg(const std::vector<std::string>& inputs) {
  std::vector<std::string> extracted, bins;
  bool ok = false;
  const std::string& input = inputs[0];
  try {
    std::vector<PkgImageRecord> records;
    PkgDescription desc;
    std::shared_ptr<PartitionTable> table;
    if (!LoadElfImages(input, records, desc, table, extracted)) {
      for (const auto& p : extracted) RemoveFile(p);
      return false;
    }
    auto fail = [&]() {
      for (const auto& p : extracted) RemoveFile(p);
      return false;
    };
    if (!EnsureScratchDir()) return fail();
    const std::string dir = GetFileDir(input);
    const std::string ext = GetFileExt(input);
    if (Lowered(ext) != ".elf") {
      PrintError("fromelf is not available on this system: %s needs the ARM toolchain; only .elf inputs are converted",
                 input.c_str());
      return fail();
    }
    const std::string objdump = inputs.size() > 1 ? inputs[1] : DefaultObjdumpPath();
    const std::string objcopy = inputs.size() > 2 ? inputs[2] : DefaultObjcopyPath();

    for (const auto& r : records) {
      std::string elf = dir + r.name + ext;
      std::string listing = CreateScratchFile(ScratchDir(), ".txt");
      if (listing.empty()) {
        PrintErrorWithCode("create file in %s failed", ScratchDir().c_str());
        return fail();
      }
      if (!CheckStartupCode({objdump, "-d", elf}, listing, true)) return fail();
    }
    for (auto& r : records) {
      std::string elf = dir + r.name + ext;
      std::string bin = dir + r.name + ".bin";
      RemoveFile(bin);  // a stale binary must not pass for the tool's output
      bins.push_back(bin);
      std::vector<std::string> cmd{objcopy, "-O", "binary", elf, bin};
      if (!RunToolCommand(cmd)) {
        PrintErrorWithCode("run cmd %s failed", CommandText(cmd).c_str());
        return fail();
      }
      if (!FileExists(bin)) {
        PrintError("can't find file %s", bin.c_str());
        return fail();
      }
      SI_Chdr hdr;
      std::vector<SectionGroup> groups;
      std::shared_ptr<EntityLayout> layout;
      int64_t position = 0;
      std::vector<SectionSizeEntry> ram;
      int rc_c = ReadCompressInfo(elf, hdr, groups, layout, position);
      int rc_r = ReadRamLayoutTable(elf, ram);
      if (rc_c < 0 || rc_r < 0) {
        PrintError("Get info failed from %s", elf.c_str());
        return fail();
      }
      if (rc_c == 1 && hdr.groupCount > 0 && !groups.empty()) {
        std::vector<SectionSizeEntry> listing;
        if (!GetSectionSizes(elf, listing)) {
          PrintError("Get sections. from %s failed!!", elf.c_str());
          return fail();
        }
        // The raw binary stays where it is; the zipped image replaces it once complete.
        std::string zipped = bin + ".zip";
        ZipArgs za;
        SetZipArgsFromChdr(za, bin, zipped, hdr, groups);
        if (layout) CopyPsramBlock(za.psram, layout->psram);
        if (!BuildZipImage(za, listing, layout, false)) {
          RemoveFile(zipped);
          PrintError("Zip section bin file failed");
          return fail();
        }
        if (rename(zipped.c_str(), bin.c_str()) != 0) {
          PrintErrorWithCode("rename %s to %s failed", zipped.c_str(), bin.c_str());
          return fail();
        }
      }
      if (rc_r == 1) {
        uint32_t size = static_cast<uint32_t>(GetPathFileSize(bin));
        File f = OpenFile(bin, "ab");
        if (!f) {
          PrintErrorWithCode("Opening file %s failed", bin.c_str());
          return fail();
        }
        support::ByteWriter w;
        for (const auto& e : ram) w.bytes(e.encode());
        ImageTail tail;
        tail.mark = 1;
        tail.entryCount = static_cast<uint8_t>(ram.size());
        tail.structVersion = 1;
        tail.xiplimit = size;
        tail.compstart = size;
        w.bytes(tail.encode());
        if (!WriteAll(f.get(), w.data().data(), w.size()) || fclose(f.release()) != 0) {
          PrintErrorWithCode("Opening file %s failed", bin.c_str());
          return fail();
        }
      }
      r.hash = Sha256FileHex(bin);
    }
    if (records.size() > 1) {
      std::string pkg = input;
      ChangeFileExt(pkg, ".binpkg");
      ok = WriteBinPkg(bins, pkg, records, desc, table, true);
    } else {
      ok = true;
    }
    if (!ok) return fail();
  } catch (const std::exception& e) {
    PrintError("Make binpkg from elf error:%s", e.what());
    for (const auto& p : extracted) RemoveFile(p);
    return false;
  }
  // Complete: the intermediate ELF files and the input go.
  for (const auto& p : extracted) RemoveFile(p);
  RemoveFile(input);
  return true;
}

}  // namespace brenko
