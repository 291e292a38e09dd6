/*
 * Packs image files into one package and reads such packages back to extract them, test them or
 * print a partition table. A package runs front to back as header, optional parameter block,
 * optional partition table, then image records each directly followed by its bytes; writer and
 * reader both walk it in that order. Extraction and test share ReadPackageHead and ReadPackageBody
 * and differ in the PackageVisitor callbacks they pass. Version "105" packages have their own
 * layout, which extraction handles in a separate branch and the test refuses. Exceptions raised
 * while writing, extracting or testing are turned into a printed message and a false result.
 */
#include "packer/package.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <stdexcept>
#include <sys/stat.h>

#include "packer/toolchain.h"
#include "support/crc.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/json.h"
#include "support/kv_text.h"
#include "support/package_record.h"

namespace brenko {

using support::Json;

// ---- writer --------------------------------------------------------------------

bool WriteBinPkg(const std::vector<std::string>& image_paths, const std::string& output,
                 std::vector<PkgImageRecord> records, PkgDescription& description,
                 std::shared_ptr<PartitionTable> table, bool remove_inputs) {
  // records is a copy, so the sizes and offsets filled in below stay invisible to the caller;
  // description is a reference, and its params are emptied once they are written.
  try {
    // Path i and record i belong together by index alone, so unequal lists are refused before
    // anything is opened.
    if (image_paths.size() != records.size()) throw std::invalid_argument("image paths and records differ in number");
    BinPkgHeader h;
    // The version tells the reader whether a partition table follows the head: ReadPackageBody
    // looks for one only under "112".
    h.version = table ? "112" : "111";
    h.time = static_cast<uint32_t>(std::time(nullptr));
    h.image_count = static_cast<uint32_t>(records.size());
    h.param_count = description.param_count;
    h.param_size = description.param_size;
    h.sec_boot = description.sec_boot;

    // An input that is also the output would be replaced by the package, and with remove_inputs
    // the finished package would then be deleted as an input.
    for (const auto& p : image_paths) {
      if (SamePath(p, output)) {
        PrintError("output file %s is also an input", output.c_str());
        return false;
      }
    }
    std::string dir = GetFileDir(output);
    if (!dir.empty() && !FileExists(dir)) MakeDirs(dir);
    Output out(output);
    if (!out) {
      PrintErrorWithCode("create file %s failed", output.c_str());
      return false;
    }
    Bytes head = h.encode();
    // Running count of the bytes put out so far, which is also the file position of the next byte.
    // Whatever bypasses put, such as the image copy, must add its own size.
    uint64_t written = 0;
    auto put = [&](const Bytes& b) {
      if (!WriteAll(out.get(), b.data(), b.size())) throw std::runtime_error("write to " + output + " failed");
      written += b.size();
    };
    put(head);
    // ReadPackageHead applies the same test, so the block is written exactly when it will be read.
    // param_size counts bytes: params must hold at least that many, and any excess is not written.
    if (description.param_count > 0 && description.param_size > 0) {
      if (description.params.size() < description.param_size) throw std::invalid_argument("parameter block shorter than its size");
      put(Bytes(description.params.begin(), description.params.begin() + description.param_size));
      description.params.clear();
    }
    if (table) {
      put(table->encode_head());
      put(table->encode_rows());
    }
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string& path = image_paths[i];
      int64_t size = GetPathFileSize(path);
      // Covers a negative result as well as an empty file, so no package gets an image without
      // bytes. The return comes before the commit of the output.
      if (size <= 0) {
        PrintError("file %s size is 0", path.c_str());
        return false;
      }
      File in = OpenFile(path, "rb");
      if (!in) {
        PrintErrorWithCode("open file %s failed", path.c_str());
        return false;
      }
      // The offset is that of the record itself, not of the image bytes: with 200 bytes already
      // out the record gets offset 200, and the image starts after the encoded record. Both fields
      // must be set before encode.
      records[i].size = static_cast<uint32_t>(size);
      records[i].offset = static_cast<uint32_t>(written);
      put(records[i].encode());
      if (!CopyBytes(in.get(), out.get(), static_cast<uint64_t>(size))) {
        throw std::runtime_error("copy of " + path + " failed");
      }
      written += static_cast<uint64_t>(size);
    }
    // Inputs are removed only after the commit has succeeded, so a failed run keeps the images it
    // was built from.
    if (!out.commit()) throw std::runtime_error("write to " + output + " failed");
    if (remove_inputs) {
      for (const auto& p : image_paths) RemoveFile(p);
    }
    return true;
  } catch (const std::exception& e) {
    PrintError("merging bin error:%s", e.what());
  } catch (...) {
    PrintErrorWithCode("Throw exception when merging bin files");
  }
  return false;
}

// ---- reading a package -----------------------------------------------------------

namespace {

// The flash size is optional because "105" records are listed without it; the file name is the
// record's name with ".bin", matching what ExtractImage writes.
Json ImageEntry(const PkgImageRecord& r, bool with_flashsize) {
  Json e = Json::object();
  e.add("file", Json::string(r.name + ".bin"));
  e.add("type", Json::string(r.type));
  e.add("hash", Json::string(r.hash));
  e.add("addr", Json::number(r.addr));
  if (with_flashsize) e.add("flashsize", Json::number(r.flashsize));
  return e;
}

// failure_fmt is used as a format string and must take exactly one string, the path.
bool WriteInfoFile(const std::string& info, const Json& root, const char* failure_fmt) {
  std::string text = root.print(true);
  if (!WriteOutput(info, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))) {
    PrintErrorWithCode(failure_fmt, info.c_str());
    return false;
  }
  return true;
}

// Header and parameter records at the start of a current-layout package.
struct PackageHead {
  BinPkgHeader h;
  // Stays empty when the header gives either a zero count or a zero size.
  std::vector<PkgParamRecord> params;
};

// Leaves the reader just past the parameter block, which is where ReadPackageBody has to start.
// The magic is decoded but not compared here; TestPkgParameters does that on the result.
PackageHead ReadPackageHead(BoundedReader& rd) {
  PackageHead head;
  Bytes bytes = rd.read(kPkgHeaderSize, "package header");
  head.h = BinPkgHeader::decode(bytes.data());
  if (head.h.param_count > 0 && head.h.param_size > 0) {
    head.params = SplitParams(rd.read(head.h.param_size, "parameter block"), head.h.param_count);
  }
  return head;
}

// An image record's name must be usable as a file name and unique in its package.
bool CheckImageName(std::set<std::string>& names, const PkgImageRecord& r, const std::string& input) {
  // The name comes out of the package and is joined to the target folder to form a path, so it has
  // to pass before any path is built from it.
  if (!IsSafeImageName(r.name)) {
    PrintError("Invalid image name '%s' in %s", r.name.c_str(), input.c_str());
    return false;
  }
  return ClaimImageName(names, r.name, input);
}

// The stored hash text against the digest of the image bytes, case-sensitive.
bool HashMatches(const PkgImageRecord& r, const std::string& digest, const std::string& where) {
  // Looks at no more than the first 64 characters of the stored text, the length of a SHA-256
  // digest in hex. A shorter or empty stored hash compares unequal and fails.
  if (r.hash.compare(0, 64, digest) == 0) return true;
  PrintError("Hash error: %s", where.c_str());
  return false;
}

// Callbacks with which ReadPackageBody hands out what it reads; returning false ends the walk and
// becomes its result. The image callback has to consume exactly r.size bytes, because the next
// record is read from wherever it leaves the reader.
struct PackageVisitor {
  std::function<bool(const PartitionTable&)> table;                  // version "112"
  std::function<bool(BoundedReader&, const PkgImageRecord&)> image;  // consumes the record's bytes
};

// The rest of a current-layout package after its head, front to back: the
// partition table ("112"), then every image record with its bytes. What
// extraction cannot take is refused here, for extraction and the package test
// alike: more rows than the partition file holds, an implausible load size,
// unsafe or repeated image names, records or bytes beyond the end of the file.
bool ReadPackageBody(BoundedReader& rd, const std::string& input, const PackageHead& head, const PackageVisitor& v) {
  std::set<std::string> names;
  if (head.h.version == "112") {
    // Reserved up front: WritePartitionImage writes partition_table.bin, and an image record of
    // the same name would land on that file.
    names.insert("partition_table");
    Bytes pthead = rd.read(kPartitionHeadSize, "partition table");
    PartitionTable table;
    table.decode_head(pthead.data());
    // Tested before the rows are read, so a damaged count cannot ask for an enormous block.
    if (table.count > kMaxPartitionRows) {
      throw std::runtime_error(FormatString("partition table of %u rows does not fit its file", table.count));
    }
    if (!table.load_size_plausible()) {
      throw std::runtime_error(FormatString("partition table load size 0x%x is implausible", table.loadSize));
    }
    Bytes rows = rd.read(static_cast<uint64_t>(table.count) * kPartitionRowSize, "partition rows");
    for (uint32_t i = 0; i < table.count; ++i) table.rows.push_back(PartitionTable::decode_row(rows.data() + i * 12));
    // The callback sees the table only when its rows are complete and its load size has passed, so
    // it need not repeat those checks.
    if (!v.table(table)) return false;
  }
  // Every record needs at least its own bytes: a huge count is refused before the loop.
  rd.need(static_cast<uint64_t>(head.h.image_count) * kImageRecordSize, "image records");
  for (uint32_t i = 0; i < head.h.image_count; ++i) {
    Bytes rec = rd.read(kImageRecordSize, "image record");
    PkgImageRecord r = PkgImageRecord::decode(rec.data());
    // Both this check and the one for the image bytes come before the callback, so a bad name or a
    // cut-off image is refused before a file is created for it.
    if (!CheckImageName(names, r, input)) return false;
    rd.need(r.size, "image bytes");
    if (!v.image(rd, r)) return false;
  }
  return true;
}

// Extracts one image to D + name + ".bin" and checks its digest.
bool ExtractImage(BoundedReader& rd, const std::string& input, const std::string& dir, const PkgImageRecord& r) {
  std::string path = FormatString("%s%s%s", dir.c_str(), r.name.c_str(), ".bin");
  // Writing an image over the package would destroy the source still being read.
  if (SamePath(path, input)) {
    PrintError("Image file %s would replace the package", path.c_str());
    return false;
  }
  // ReadPackageBody has already made this check for the current layout, but the "105" branch calls
  // here directly and depends on it.
  rd.need(r.size, "image bytes");
  // Lives outside the block below, since it is finished only after the output has been committed
  // and closed.
  support::Digest digest(support::DigestAlg::Sha256);
  {
    Output out(path);
    if (!out) {
      PrintErrorWithCode("create file %s failed", path.c_str());
      return false;
    }
    // Digested as it is copied, not read back.
    if (!rd.copy_to(out.get(), r.size, "image bytes", [&](std::span<const uint8_t> piece) { digest.update(piece); }) ||
        !out.commit()) {
      PrintErrorWithCode("write file %s failed", path.c_str());
      return false;
    }
  }
  // Still what a reader of the folder finds: a regular file.
  support::require_regular_file(path);
  // The comparison follows the commit, so a mismatch returns false with the file already in the
  // folder.
  const Bytes sum = digest.finish();
  return HashMatches(r, BytesToHexStr(sum, sum.size()), path);
}

// Writes a "112" package's partition-table image and makes its entry.
bool WritePartitionImage(const PartitionTable& table, const std::string& input, const std::string& dir,
                         std::unique_ptr<PkgImageRecord>& entry) {
  // Unlike an image record, the table brings no stored hash to compare with; the digest made here
  // goes into the entry for the information file.
  std::string path = dir + "partition_table" + ".bin";
  if (SamePath(path, input)) {
    PrintError("Image file %s would replace the package", path.c_str());
    return false;
  }
  // The filler goes out (and into the digest) from one block, never built whole.
  const PartitionFileParts parts = SplitPartitionFile(table);
  support::Digest digest(support::DigestAlg::Sha256);
  {
    Output out(path);
    if (!out) {
      PrintErrorWithCode("create file %s failed", path.c_str());
      return false;
    }
    // One shared block of 64 KiB, so memory use does not grow with the load size.
    static const std::vector<uint8_t> filler(1 << 16, 0xFF);
    bool written = WriteAll(out.get(), parts.head.data(), parts.head.size());
    digest.update(parts.head);
    // Writes whole blocks and then the rest: 150000 filler bytes go out as 65536, 65536 and 18928.
    // A failed write clears written and ends the loop, and the test below reports it.
    for (uint64_t left = parts.filler; written && left > 0;) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(left, filler.size()));
      written = WriteAll(out.get(), filler.data(), k);
      digest.update(std::span(filler.data(), k));
      left -= k;
    }
    if (!written || !out.commit()) {
      PrintErrorWithCode("write file %s failed", path.c_str());
      return false;
    }
  }
  support::require_regular_file(path);
  // Set only once the file stands, so the caller can take a non-null entry to mean that a
  // partition table was extracted.
  entry = std::make_unique<PkgImageRecord>();
  entry->name = "partition_table";
  entry->type = "PT";
  entry->addr = table.loadAddr;
  entry->flashsize = table.loadSize;
  const Bytes sum = digest.finish();
  entry->hash = BytesToHexStr(sum, sum.size());
  return true;
}

}  // namespace

// Splits the partition file into its real content and a mere count of 0xFF bytes, so that a caller
// may stream the padding. The content is a 16-byte header followed by the rows, the form
// PrintPartitionTable reads back.
PartitionFileParts SplitPartitionFile(const PartitionTable& table) {
  Bytes rows = table.encode_rows();
  uint16_t n = static_cast<uint16_t>(rows.size());
  PartitionFileParts parts;
  Bytes& file = parts.head;
  file.assign(16, 0);
  // The checksum covers the rows alone. It fills bytes 0 and 1, the row length in bytes fills 2
  // and 3, and the other 12 header bytes stay zero.
  support::store_u16(file.data(), support::crc16_modbus(std::span(rows.data(), n)));
  support::store_u16(file.data() + 2, n);
  file.insert(file.end(), rows.begin(), rows.begin() + n);
  // The filler is computed from the load size and BuildPartitionFile allocates it, so an
  // implausible value has to stop here.
  if (!table.load_size_plausible()) throw std::runtime_error(FormatString("partition table load size 0x%x is implausible", table.loadSize));
  // Padded with 0xFF in whole words up to the load size.
  if (file.size() < table.loadSize) parts.filler = (table.loadSize - file.size() + 3) / 4 * 4;
  // Rounding up can pass the load size by up to three bytes: a 40-byte head with load size 50
  // gives (10 + 3) / 4 * 4 = 12 filler bytes, 52 in all. A head that already reaches the load size
  // gets no padding computed.
  return parts;
}

// Holds the whole file in memory, with the same bytes that WritePartitionImage streams to disk.
Bytes BuildPartitionFile(const PartitionTable& table) {
  PartitionFileParts parts = SplitPartitionFile(table);
  parts.head.resize(parts.head.size() + parts.filler, 0xFF);
  // The move is needed: a member of a local object is not moved implicitly on return and would be
  // copied.
  return std::move(parts.head);
}

// ---- -E ------------------------------------------------------------------------

bool ParseExtractArgs(int argc, char** argv, int& index, std::string& input, std::string& info,
                      std::string& dir) {
  // index rests on the last argument used, so each turn steps forward before reading.
  while (index + 1 < argc) {
    ++index;
    const char* a = argv[index];
    // Arguments without a leading dash, empty ones included, are passed over without an error.
    if (a[0] != '-') continue;
    std::string name = Lowered(a + 1);
    if (name == "input" || name == "info" || name == "dir") {
      std::string value;
      if (!TakeValue(argc, argv, index, value)) return false;
      // A repeated option replaces the earlier value.
      if (name == "input") input = value;
      if (name == "info") info = value;
      if (name == "dir") {
        dir = value;
        // The folder is made while parsing, before the package is looked at, so it can remain even
        // if the extraction fails.
        if (!FileExists(dir) && !MakeDirs(dir)) {
          PrintLine("Creating dir " + dir + " failed!");
          return false;
        }
      }
    } else {
      PrintLine("Unknown arg : " + name);
      return false;
    }
  }
  return true;
}

namespace {

// The files a current-layout extraction writes, named from the package
// before any is written: no image lands on the information file or the
// package.
bool ExtractionOutputsApart(const std::string& input, const std::string& info, const std::string& d) {
  // A separate handle, so this trial walk over the package leaves the caller's reader at its
  // place.
  File f = OpenFile(input, "rb");
  if (!f) return true;  // the extraction reports it
  BoundedReader rd(f.get(), input);
  const PackageHead head = ReadPackageHead(rd);
  // The information file is an output like the images, so a clash between it and an image shows up
  // in the same comparison.
  std::vector<CommandFile> outs{{"-info", info}};
  PackageVisitor names;
  names.table = [&](const PartitionTable&) {
    outs.push_back({"partition table image", d + "partition_table" + ".bin"});
    return true;
  };
  names.image = [&](BoundedReader& r_rd, const PkgImageRecord& r) {
    outs.push_back({"image " + r.name, FormatString("%s%s%s", d.c_str(), r.name.c_str(), ".bin")});
    // Nothing is written here, but the bytes must still be consumed to reach the next record.
    r_rd.skip(r.size, "image bytes");
    return true;
  };
  if (!ReadPackageBody(rd, input, head, names)) return false;
  return OutputsApart({{"-input", input}}, outs);
}

// The images and the information file of the package `input`.
bool ExtractPackageFiles(const std::string& input, const std::string& info, const std::string& dir) {
  try {
    File f = OpenFile(input, "rb");
    if (!f) {
      PrintErrorWithCode("Open file %s failed", input.c_str());
      return false;
    }
    BoundedReader rd(f.get(), input);
    // d is put directly in front of file names, so a given folder needs the slash: "out" and image
    // "a" give "out/a.bin". GetFileDir's result is used as it comes.
    std::string d = dir.empty() ? GetFileDir(input) : dir + "/";
    if (!info.empty() && SamePath(info, input)) {
      PrintError("Info file %s would replace the package", info.c_str());
      return false;
    }
    // Peeks at the version to choose the layout, then rewinds so that rd starts at the first byte.
    // With fewer than 8 bytes the version stays empty and the current layout is tried.
    uint8_t ver[8] = {};
    size_t got = fread(ver, 1, 8, f.get());
    rewind(f.get());
    std::string version = got == 8 ? FieldText(ver, 8) : "";

    // This layout has no parameter block and no partition table: the image count is at byte 12,
    // the algorithm name fills the header from byte 16, and the records follow.
    if (version == "105") {
      Bytes head = rd.read(kLegacyHeaderSize, "package header");
      uint32_t count = support::load_u32(head.data() + 12);
      std::string algo = FieldText(head.data() + 16, kLegacyHeaderSize - 16);
      Json entries = Json::array();
      std::set<std::string> names;
      for (uint32_t i = 0; i < count; ++i) {
        Bytes rec = rd.read(kLegacyImageRecordSize, "image record");
        PkgImageRecord r = PkgImageRecord::decode_legacy(rec.data());
        if (!CheckImageName(names, r, input)) return false;
        // There is no trial walk for this layout. Each image is compared with the information file
        // just before it is written, so earlier images may already be out when a clash stops the
        // run.
        if (!info.empty() && !OutputsApart({}, {{"-info", info}, {"image " + r.name, d + r.name + ".bin"}})) return false;
        if (!ExtractImage(rd, input, d, r)) return false;
        entries.push(ImageEntry(r, false));
      }
      f.reset();
      // A package without images succeeds and leaves no information file.
      if (!info.empty() && count != 0) {
        Json root = Json::object();
        root.add("HashAlgorithm", Json::string(algo));
        root.add("imagepath", Json::string(d));
        root.add("imageinfo", std::move(entries));
        if (!WriteInfoFile(info, root, "create json file %s")) return false;
      }
      return true;
    }

    // Must come before ReadPackageBody writes the first file. Without an information file it is
    // skipped, and the comparisons with the package path made for each file remain.
    if (!info.empty() && !ExtractionOutputsApart(input, info, d)) return false;
    const PackageHead head = ReadPackageHead(rd);
    const BinPkgHeader& h = head.h;
    const std::vector<PkgParamRecord>& params = head.params;
    Json entries = Json::array();
    // Held back during the walk: the table precedes the images in the package, but its entry is
    // listed after theirs.
    std::unique_ptr<PkgImageRecord> pt_entry;
    PackageVisitor extract;
    extract.table = [&](const PartitionTable& table) { return WritePartitionImage(table, input, d, pt_entry); };
    extract.image = [&](BoundedReader& r_rd, const PkgImageRecord& r) {
      if (!ExtractImage(r_rd, input, d, r)) return false;
      // Reached only when the image was written and its digest matched, so failed images are never
      // listed.
      entries.push(ImageEntry(r, true));
      return true;
    };
    if (!ReadPackageBody(rd, input, head, extract)) return false;
    f.reset();
    if (pt_entry) entries.push(ImageEntry(*pt_entry, true));
    // With no information file wanted, or neither images nor a table to list, the work is done and
    // counts as success.
    if (info.empty() || (h.image_count == 0 && !pt_entry)) return true;

    // Each flag parameter with value 1 adds a virtual entry to the list. No image is written for
    // it, and its hash is the text "0" rather than a digest.
    for (const auto& p : params) {
      if (p.type() == PkgParamFlag && p.number() == 1) {
        PkgImageRecord poison;
        poison.name = "ban_old_tool_poison";
        poison.type = "VIRTUALIMG";
        poison.hash = "0";
        entries.push(ImageEntry(poison, true));
      }
    }
    Json root = Json::object();
    root.add("HashAlgorithm", Json::string(h.hash_algorithm));
    root.add("imagepath", Json::string(d));
    // Without a parameter block the pkgarg member is left out altogether, not written as an empty
    // object.
    if (h.param_count > 0 && h.param_size > 0) {
      Json pkgarg = Json::object();
      for (const auto& p : params) {
        switch (p.type()) {
          case PkgParamNumber:
            pkgarg.add(p.name(), Json::number(p.number()));
            break;
          case PkgParamText:
            pkgarg.add(p.name(), Json::string(p.text()));
            break;
          // One pair record becomes two separate members. Flag records match no case and so do not
          // appear in pkgarg.
          case PkgParamPair:
            pkgarg.add(p.name(), Json::number(p.number()));
            pkgarg.add(p.name2(), Json::number(p.number2()));
            break;
          default:
            break;
        }
      }
      root.add("pkgarg", std::move(pkgarg));
    }
    root.add("imageinfo", std::move(entries));
    // Written only when non-zero, so a missing member stands for 0.
    if (h.sec_boot != 0) root.add("SecBootEn", Json::number(h.sec_boot));
    root.add("version", Json::string(h.version));
    return WriteInfoFile(info, root, "create json file %s failed");
  } catch (const std::exception& e) {
    PrintError("Extract bin error:%s", e.what());
  } catch (...) {
    PrintErrorWithCode("exception at extract bin file");
  }
  return false;
}

}  // namespace

// The folder's record of the package it holds goes before the first file
// is written, and names the package once every file stands: the package as
// it was read before, still the same file after.
bool ExtractBinPkg(const std::string& input, const std::string& info, const std::string& dir) {
  if (input.empty()) {
    PrintError("Extract bin: input file is null");
    return false;
  }
  // Falls back to the package's own folder just as ExtractPackageFiles does, so the record
  // describes the folder that receives the files.
  const std::string folder = dir.empty() ? GetFileDir(input) : dir;
  try {
    const std::optional<support::package_record::Package> package = support::package_record::At(input);
    // Any failure after this point leaves the folder without a record, instead of with one that no
    // longer fits its files.
    support::package_record::Forget(folder);
    if (!ExtractPackageFiles(input, info, dir)) return false;
    if (!package) return true;  // none to record: its sync record is refused
    // Compared after the last file is written, so that files taken from a package replaced midway
    // are not recorded under its earlier identity.
    if (support::identity_at(input) != package->id) {
      PrintError("Extract bin: the package %s changed while it was extracted, extract it again", input.c_str());
      return false;
    }
    support::package_record::Record(folder, *package);
    return true;
  } catch (const std::exception& e) {
    PrintError("Extract bin error:%s", e.what());
  }
  return false;
}

// ---- -t ------------------------------------------------------------------------

bool ParseTestArgs(int argc, char** argv, int& index, std::vector<TestPair>& pairs, std::string& h,
                   std::string& pm) {
  while (index + 1 < argc) {
    ++index;
    const char* a = argv[index];
    if (a[0] != '-') continue;
    std::string name = Lowered(a + 1);
    if (name == "pm") {
      if (!TakeValue(argc, argv, index, pm)) return false;
    } else if (name == "h") {
      if (!TakeValue(argc, argv, index, h)) return false;
    } else if (name == "bin" || name == "size") {
      // A group of pairs: "-bin" weighs 2, "-size" 1; a weight of exactly 3 is a pair.
      TestPair cur;
      int weight = 0;
      // Steps back so that the inner loop reads this first option again and treats it like the
      // later ones.
      --index;
      while (true) {
        // Tested before the end-of-arguments check, so a pair completed by the last argument is
        // still stored: "-bin a -size 1" reaches 2 + 1 = 3, and the next turn pushes it before
        // leaving.
        if (weight == 3) {
          pairs.push_back(cur);
          weight = 0;
        }
        if (index + 1 >= argc) break;
        ++index;
        std::string opt = Lowered(argv[index]);
        if (opt == "-size") {
          if (!TakeValue(argc, argv, index, cur.size)) return false;
          weight += 1;
        } else if (opt == "-bin") {
          if (!TakeValue(argc, argv, index, cur.bin, false)) return false;
          weight += 2;
        } else {
          // Gives the argument back to the outer loop, which steps forward first and then handles
          // it as an ordinary option.
          --index;
          break;
        }
      }
    } else {
      PrintLine("Unknown arg : " + name);
      return false;
    }
  }
  return true;
}

// Checks in order of cost: the version and magic, the required parameters, and last the whole body
// with a digest over every image. The first failure is printed and ends the test.
bool TestPkgParameters(const std::string& path) {
  try {
    File f = OpenFile(path, "rb");
    if (!f) {
      PrintErrorWithCode("Open file %s failed", path.c_str());
      return false;
    }
    BoundedReader rd(f.get(), path);
    uint8_t ver[8] = {};
    size_t got = fread(ver, 1, 8, f.get());
    rewind(f.get());
    // The older layout has to be caught before ReadPackageHead, which would decode its bytes as a
    // current header.
    if (got == 8 && FieldText(ver, 8) == "105") {
      PrintError("Pkg file version too older! It's V105.");
      return false;
    }
    const PackageHead head = ReadPackageHead(rd);
    if (head.h.magic != kPkgMagic) {
      PrintError("Not a pkg file, it has wrong magic bytes.");
      return false;
    }
    const std::vector<PkgParamRecord>& params = head.params;
    // emplace keeps the first of several parameters with the same name. Pair parameters are not
    // collected, so a required name found only in a pair counts as missing.
    std::map<std::string, std::string> values;
    for (const auto& p : params) {
      if (p.type() == PkgParamNumber || p.type() == PkgParamFlag) {
        // Numbers are stored as text, so a value of 0 becomes "0" and passes the test for empty
        // values below.
        values.emplace(p.name(), std::to_string(p.number()));
      } else if (p.type() == PkgParamText) {
        values.emplace(p.name(), p.text());
      }
    }
    for (const char* name : {"banoldtool", "productname", "pkgmode", "kvdata"}) {
      auto it = values.find(name);
      if (it == values.end()) {
        PrintError("Miss parameter %s, please check", name);
        return false;
      }
      if (it->second.empty()) {
        PrintError("Parameter %s is null value, please check!", name);
        return false;
      }
    }
    // kvdata as the first step of a package run reads it.
    const support::KvText kv = support::ParseKvText(values["kvdata"]);
    if (kv.fault != support::KvText::Fault::None) {
      PrintError("Parameter kvdata '%s': item '%s' %s, please check (key=value pairs separated by ';')",
                 values["kvdata"].c_str(), kv.bad.c_str(), support::KvFaultText(kv.fault));
      return false;
    }
    // The rest must be what extraction takes: the same reading, digests made in passing.
    PackageVisitor check;
    // Nothing is left to check: ReadPackageBody has already judged the row count and load size,
    // and the test writes no partition file.
    check.table = [](const PartitionTable&) { return true; };
    check.image = [&](BoundedReader& r_rd, const PkgImageRecord& r) {
      support::Digest digest(support::DigestAlg::Sha256);
      // Consumes the image bytes as the visitor requires while feeding them to the digest, so
      // nothing is stored on disk.
      r_rd.pass(r.size, "image bytes", [&](std::span<const uint8_t> piece) { digest.update(piece); });
      Bytes d = digest.finish();
      return HashMatches(r, BytesToHexStr(d, d.size()), FormatString("%s.bin in %s", r.name.c_str(), path.c_str()));
    };
    return ReadPackageBody(rd, path, head, check);
  } catch (const std::exception& e) {
    PrintError("Test parameters error:%s", e.what());
  } catch (...) {
    PrintErrorWithCode("exception at Testparameters");
  }
  return false;
}

// ---- -P ------------------------------------------------------------------------

bool PrintPartitionTable(const std::string& path) {
  // Expects a partition file as SplitPartitionFile lays it out, not a package.
  File f = OpenFile(path, "rb");
  if (!f) {
    PrintErrorWithCode("Open %s failed", path.c_str());
    return false;
  }
  // Both buffers start zeroed and the read counts are ignored; the checksum decides. An empty file
  // yields checksum 0 and length 0, while the Modbus CRC of no bytes is 0xFFFF, so it is refused.
  uint8_t head[16] = {};
  (void)!fread(head, 1, sizeof(head), f.get());
  uint16_t crc = support::load_u16(head);
  uint16_t length = support::load_u16(head + 2);
  // The length field has 16 bits, so this buffer never exceeds 65535 bytes.
  Bytes rows(length, 0);
  (void)!fread(rows.data(), 1, rows.size(), f.get());
  // Covers exactly the stored length, so 0xFF padding after the rows is neither read nor checked.
  uint16_t calc = support::crc16_modbus(rows);
  if (calc != crc) {
    PrintLine("Error: " + FormatString("CRC error, old:%04x, new:%04x", crc, calc));
    return false;
  }
  PrintText(FormatString("PartitionTable Header:\ncrc:0x%x\nlen:%u\n", crc, length));
  std::vector<PartitionRow> decoded;
  // Takes whole rows only; leftover bytes at the end that do not fill a row are ignored.
  for (size_t i = 0; i + kPartitionRowSize <= rows.size(); i += kPartitionRowSize)
    decoded.push_back(PartitionTable::decode_row(rows.data() + i));
  PrintPartitionRows(decoded);
  return true;
}

// With no rows the title and the column headings are still printed. The flag passed to
// PrintTableRow is true for the headings alone.
void PrintPartitionRows(const std::vector<PartitionRow>& rows) {
  PrintLine("Partition Table:");
  PrintTableRow({"Address", "Length", "Attribute", "Valid"}, true);
  for (const auto& r : rows) {
    PrintTableRow({FormatString("0x%08x", r.address), FormatString("0x%08x", r.length),
                   FormatString("%u", r.attribute), FormatString("%u", r.valid)},
                  false);
  }
  PrintLine("");
}

}  // namespace brenko
