/*
 * Reads the arguments of the two merge commands and builds one package from several images.
 * Parsing fills a MergeArgs with names and texts; macro names are looked up in the headers when
 * the merge runs, so -def may stand before or after the options that need it. MergeElfs lays out
 * and writes its file itself, whereas MergeBins prepares records and a description and leaves the
 * writing to WriteBinPkg. In both, ResolvePairs has to run before ParamBlock, and the output path
 * is compared with the inputs before the output is opened.
 */
#include "packer/merge.h"

#include <ctime>
#include <stdexcept>

#include "packer/expr.h"
#include "packer/layout.h"
#include "packer/package.h"
#include "packer/toolchain.h"
#include "packer/zipformat.h"

namespace brenko {

namespace {

// Collects the -input, -addrname and -flashsize of one or more images. Their weights 2, 3 and 1
// add up to 6 once one of each has been read, in whatever order, and the group is then stored.
bool ReadGroups(int argc, char** argv, int& index, MergeArgs& args) {
  MergeInputGroup g;
  int weight = 0;
  // The caller's index is on the first group option; the loop steps forward before reading and
  // would otherwise skip it.
  --index;
  while (true) {
    if (weight == 6) {
      args.groups.push_back(g);
      weight = 0;
    }
    if (index + 1 >= argc) return true;
    ++index;
    std::string b = Lowered(argv[index]);
    if (b == "-flashsize") {
      if (!TakeValue(argc, argv, index, g.flashsize)) return false;
      weight += 1;
    } else if (b == "-input") {
      if (!TakeValue(argc, argv, index, g.input, false)) return false;
      weight += 2;
    } else if (b == "-addrname") {
      if (!TakeValue(argc, argv, index, g.addrname)) return false;
      weight += 3;
    } else if (!b.empty() && b[0] == '-') {
      // Hands the foreign option back: the caller's loop steps forward onto it again.
      --index;
      return true;
    } else {
      PrintLine("Unknown arg: " + b);
      return false;
    }
  }
}

bool ReadHeaders(int argc, char** argv, int& index, MergeArgs& args) {
  while (index + 1 < argc) {
    std::string name = StripQuotes(argv[index + 1]);
    // Both spellings are tested, so a quoted option ends the list as well as a bare one.
    if (argv[index + 1][0] == '-' || (!name.empty() && name[0] == '-')) break;
    ++index;
    if (!FileExists(name)) {
      PrintLine("Can't find file " + name);
      return false;
    }
    args.headers.push_back(name);
  }
  // An earlier -def satisfies this test as well, since headers add up over the options.
  if (args.headers.empty()) {
    PrintLine("missing predefine file for macro!");
    return false;
  }
  return true;
}

// Puts a -baseaddr and a -basesize name into one record, in either order; toggle is 1 while the
// second half is awaited. The numbers are filled in later by ResolvePairs.
bool ReadPairs(int argc, char** argv, int& index, MergeArgs& args) {
  PkgParamRecord pair;
  pair.set_type(PkgParamPair);
  int toggle = 0;
  --index;
  while (index + 1 < argc) {
    std::string d = Lowered(argv[index + 1]);
    if (d != "-baseaddr" && d != "-basesize") break;
    ++index;
    std::string value;
    if (!TakeValue(argc, argv, index, value)) return false;
    if (value.size() > 63) {
      PrintError("Macro name %s is longer than 63 characters", value.c_str());
      return false;
    }
    if (d == "-baseaddr") pair.set_name(value);
    else pair.set_name2(value);
    if (toggle == 1) {
      args.params.push_back(pair);
      // Starts from a blank record, so no name of the stored pair carries over.
      pair = PkgParamRecord();
      pair.set_type(PkgParamPair);
      toggle = 0;
    } else {
      toggle = 1;
    }
  }
  return true;
}

// The record goes to the end of params, and ParamBlock keeps that order, so the command line sets
// the order in the package.
bool AddNumber(int argc, char** argv, int& index, MergeArgs& args, const std::string& name, uint16_t type) {
  std::string value;
  if (!TakeValue(argc, argv, index, value)) return false;
  uint32_t n;
  try {
    n = StoulDec(value);
  } catch (const std::exception& e) {
    PrintError("Invalid number '%s' for option %s: %s", value.c_str(), name.c_str(), e.what());
    return false;
  }
  PkgParamRecord r;
  r.set_type(type);
  r.set_name(name);
  r.set_number(n);
  args.params.push_back(r);
  return true;
}

bool AddText(int argc, char** argv, int& index, MergeArgs& args, const std::string& name) {
  std::string value;
  if (!TakeValue(argc, argv, index, value)) return false;
  if (value.size() > 71) {
    PrintError("Value of %s is longer than 71 characters", name.c_str());
    return false;
  }
  PkgParamRecord r;
  r.set_type(PkgParamText);
  r.set_name(name);
  r.set_text(value);
  args.params.push_back(r);
  return true;
}

bool ParseSecBoot(const std::string& text, uint32_t& value) {
  // Without a -secboot option the text is empty, and the word becomes 0.
  if (text.empty()) {
    value = 0;
    return true;
  }
  try {
    // By the usage text, "0x10" gives 16, "010" gives 8 and "10" gives 10.
    value = StoulAutoWhole(text);
    return true;
  } catch (const std::exception& e) {
    PrintError("Invalid SecBoot value '%s': %s", text.c_str(), e.what());
    return false;
  }
}

// Changes the records in place, which is why the loop takes them by reference; records of other
// types pass untouched. fmt needs a single %s, for the macro name.
bool ResolvePairs(MergeArgs& args, const char* fmt) {
  for (auto& p : args.params) {
    if (p.type() != PkgParamPair) continue;
    uint32_t v = 0;
    std::string region;
    if (!EvalHeaderDefine(args.headers, p.name(), v, region)) {
      PrintError(fmt, p.name().c_str());
      return false;
    }
    p.set_number(v);
    if (!EvalHeaderDefine(args.headers, p.name2(), v, region)) {
      PrintError(fmt, p.name2().c_str());
      return false;
    }
    p.set_number2(v);
  }
  return true;
}

Bytes ParamBlock(const MergeArgs& args) {
  Bytes b;
  for (const auto& p : args.params) b.insert(b.end(), p.raw, p.raw + kParamRecordSize);
  return b;
}

// Inputs without a readable tail are passed over. The blocks keep the order of the groups, which
// decides the match in the layout loader when one chip name fits several.
std::vector<PsramBlock> CollectPsramBlocks(const MergeArgs& args) {
  std::vector<PsramBlock> blocks;
  for (const auto& g : args.groups) {
    PsramBlock b;
    std::string err;
    if (ReadImageTail(g.input, b, err)) blocks.push_back(b);
  }
  return blocks;
}

// True stops the merge. The headers and the layout file count as inputs too, since writing over
// them would destroy what the merge reads.
bool OutputIsInput(const MergeArgs& args) {
  std::vector<CommandFile> inputs;
  for (const auto& g : args.groups) inputs.push_back({"-input", g.input});
  for (const auto& h : args.headers) inputs.push_back({"-def", h});
  inputs.push_back({"-ptt", args.ptt});
  return !OutputsApart(inputs, {{"-outfile", args.outfile}});
}

}  // namespace

// Runs to the end of argv. A handler gets the index on its option and leaves it on the last
// argument it consumed, so the step at the top of the loop reaches the next one.
bool ParseMergeElfArgs(int argc, char** argv, int& index, MergeArgs& args) {
  while (index + 1 < argc) {
    ++index;
    const char* a = argv[index];
    if (a[0] != '-') continue;
    std::string o = Lowered(a + 1);
    bool ok = true;
    if (o == "input" || o == "addrname" || o == "flashsize") {
      ok = ReadGroups(argc, argv, index, args);
    } else if (o == "def") {
      ok = ReadHeaders(argc, argv, index, args);
    } else if (o == "outfile") {
      ok = TakeValue(argc, argv, index, args.outfile);
    } else if (o == "secboot") {
      ok = TakeValue(argc, argv, index, args.secboot);
    } else if (o == "ptt") {
      ok = TakeValue(argc, argv, index, args.ptt);
    } else if (o == "pkgmode" || o == "cpflash") {
      ok = AddNumber(argc, argv, index, args, o, PkgParamNumber);
    } else if (o == "banoldtool") {
      ok = AddNumber(argc, argv, index, args, o, PkgParamFlag);
    } else if (o == "productname" || o == "kvdata") {
      ok = AddText(argc, argv, index, args, o);
    } else if (o == "baseaddr" || o == "basesize") {
      ok = ReadPairs(argc, argv, index, args);
    } else {
      PrintLine("Unknown arg: " + o);
      return false;
    }
    if (!ok) return false;
  }
  return true;
}

// Writes header, parameter records, optional partition table, image records and then the input
// files, in that order. The offsets in the image records are worked out from the file sizes before
// the contents are copied.
bool MergeElfs(MergeArgs& args) {
  if (args.groups.empty()) {
    PrintError("merge axf/elf: input file count size is %d", 0);
    return false;
  }
  if (args.outfile.empty()) {
    PrintError("merge axf/elf: no output file, give -outfile OUT.elf");
    return false;
  }
  if (OutputIsInput(args)) return false;
  BinPkgHeader h;
  // 112 marks a file that carries a partition table, 111 one without.
  h.version = args.ptt.empty() ? "111" : "112";
  h.time = static_cast<uint32_t>(std::time(nullptr));
  h.image_count = static_cast<uint32_t>(args.groups.size());
  h.param_count = static_cast<uint16_t>(args.params.size());
  h.param_size = static_cast<uint16_t>(args.params.size() * kParamRecordSize);
  if (!ParseSecBoot(args.secboot, h.sec_boot)) return false;
  if (!ResolvePairs(args, "Can't find the definition of macro %s")) return false;

  Output out(args.outfile);
  if (!out) {
    PrintErrorWithCode("create file %s failed", args.outfile.c_str());
    return false;
  }
  // The header is encoded once, so its counts and secure-boot word have to be set by now.
  Bytes data = h.encode();
  if (h.param_count > 0) {
    Bytes block = ParamBlock(args);
    data.insert(data.end(), block.begin(), block.end());
  }
  if (!args.ptt.empty()) {
    std::shared_ptr<PartitionTable> table;
    if (!LoadMemLayoutJson(args.headers, args.ptt, table, CollectPsramBlocks(args))) {
      PrintError("Get partition table info from json failed!");
      return false;
    }
    Bytes head = table->encode_head(), rows = table->encode_rows();
    data.insert(data.end(), head.begin(), head.end());
    data.insert(data.end(), rows.begin(), rows.end());
  }
  // The first image starts behind the image records, which are not in data yet. With 200 bytes in
  // data and two records of 100 bytes, it would start at 400; if it is 50 bytes long, the second
  // starts at 450.
  uint64_t offset = data.size() + kImageRecordSize * args.groups.size();
  std::set<std::string> names;
  if (!args.ptt.empty()) names.insert("partition_table");
  for (const auto& g : args.groups) {
    int64_t size = GetPathFileSize(g.input);
    if (size <= 0) {
      PrintErrorWithCode("Get file '%s' size is null, please check it!", g.input.c_str());
      return false;
    }
    PkgImageRecord r;
    std::string region;
    if (!EvalHeaderDefine(args.headers, g.addrname, r.addr, region)) {
      PrintError("Can't find the definition of macro '%s'", g.addrname.c_str());
      return false;
    }
    PsramBlock b;
    std::string err;
    // The image's own type wins; without a readable tail, the region found with the address macro
    // takes its place.
    r.type = ReadImageTail(g.input, b, err) ? b.imgtype : region;
    if (r.type.size() > 15) r.type.resize(15);
    std::string unused;
    if (!EvalHeaderDefine(args.headers, g.flashsize, r.flashsize, unused)) {
      PrintError("Can't find the definition of macro '%s'", g.flashsize.c_str());
      return false;
    }
    r.name = GetFileBaseName(g.input);
    if (r.name.size() > 63 || !IsSafeImageName(r.name)) {
      PrintError("Invalid image name '%s' of %s", r.name.c_str(), g.input.c_str());
      return false;
    }
    if (!ClaimImageName(names, r.name, args.outfile)) return false;
    // A larger offset is cut to 32 bits here, but the test after the loop then stops the merge
    // before the records are written.
    r.offset = static_cast<uint32_t>(offset);
    r.size = static_cast<uint32_t>(size);
    Bytes rec = r.encode();
    data.insert(data.end(), rec.begin(), rec.end());
    offset += static_cast<uint64_t>(size);
  }
  if (offset > 0xFFFFFFFFull) {
    PrintError("merged file %s would exceed 4 GiB", args.outfile.c_str());
    return false;
  }
  if (!WriteAll(out.get(), data.data(), data.size())) {
    PrintErrorWithCode("write file %s failed", args.outfile.c_str());
    return false;
  }
  try {
    // Same order as the records above, on which their offsets depend.
    for (const auto& g : args.groups) {
      File in = OpenFile(g.input, "rb");
      if (!in) {
        PrintErrorWithCode("open file %s failed", g.input.c_str());
        return false;
      }
      // 52 bytes is the size of an ELF32 header; the zero fill gives a short file defined contents
      // to test.
      uint8_t eh[52] = {};
      (void)!fread(eh, 1, sizeof(eh), in.get());
      if (ElfSectionHeaderEnd(eh) == 0) {
        PrintError("file %s size is 0", g.input.c_str());
        return false;
      }
      // The header was read from the same handle, and the copy has to begin at byte 0.
      rewind(in.get());
      int64_t size = GetPathFileSize(g.input);
      if (!CopyBytes(in.get(), out.get(), static_cast<uint64_t>(size))) throw std::runtime_error("copy of " + g.input + " failed");
    }
    if (!out.commit()) throw std::runtime_error("write to " + args.outfile + " failed");
  } catch (const std::exception& e) {
    PrintError("Merge axf/elf error:%s", e.what());
    return false;
  }
  return true;
}

bool MergeBins(MergeArgs& args) {
  if (args.groups.empty()) {
    PrintLine(FormatString("Error: merge bin: the count of input file is %d", 0));
    return false;
  }
  if (args.outfile.empty()) {
    PrintError("merge bin: no output file, give -outfile OUT.binpkg");
    return false;
  }
  if (OutputIsInput(args)) return false;
  std::vector<PkgImageRecord> records;
  std::vector<std::string> paths;
  // Extraction writes a "112" package's table as the image "partition_table".
  std::set<std::string> names;
  if (!args.ptt.empty()) names.insert("partition_table");
  for (const auto& g : args.groups) {
    PkgImageRecord r;
    std::string region, unused;
    if (!EvalHeaderDefine(args.headers, g.addrname, r.addr, region)) {
      PrintLine("Error: " + FormatString("Can't find the definition of macro %s", g.addrname.c_str()));
      return false;
    }
    PsramBlock b;
    std::string err;
    r.type = ReadImageTail(g.input, b, err) ? b.imgtype : region;
    if (r.type.size() > 16) r.type.resize(16);
    if (!EvalHeaderDefine(args.headers, g.flashsize, r.flashsize, unused)) {
      PrintLine("Error: " + FormatString("Can't find the definition of macro %s", g.flashsize.c_str()));
      return false;
    }
    r.name = GetFileBaseName(g.input);
    // Cut before the checks below, so these see the name that is stored: two long names with the
    // same first 64 characters are claimed as one.
    if (r.name.size() > 64) r.name.resize(64);
    if (!IsSafeImageName(r.name)) {
      PrintError("Invalid image name '%s' of %s", r.name.c_str(), g.input.c_str());
      return false;
    }
    if (!ClaimImageName(names, r.name, args.outfile)) return false;
    try {
      r.hash = Sha256FileHex(g.input);
    } catch (const std::exception&) {
      // An input that cannot be hashed gets the SHA-256 of no data, and the loop goes on.
      r.hash = BytesToHexStr(Sha256Of({}), 32);
    }
    // records and paths grow together, so entry i of one belongs to entry i of the other.
    records.push_back(r);
    paths.push_back(g.input);
  }
  PkgDescription desc;
  if (!ParseSecBoot(args.secboot, desc.sec_boot)) return false;
  if (!ResolvePairs(args, "Can't find the definition of macro %s")) return false;
  desc.params = ParamBlock(args);
  desc.param_count = static_cast<uint16_t>(args.params.size());
  desc.param_size = static_cast<uint16_t>(desc.params.size());

  std::shared_ptr<PartitionTable> table;
  std::vector<PsramBlock> blocks;
  if (!args.ptt.empty()) {
    blocks = CollectPsramBlocks(args);
    if (!LoadMemLayoutJson(args.headers, args.ptt, table, blocks)) {
      PrintLine("Error: Get partition table info failed!");
      return false;
    }
  }
  if (!WriteBinPkg(paths, args.outfile, records, desc, table, false)) return false;
  // table stays null without -ptt, and the two listings are then left out.
  if (table) {
    PrintLine("");
    PrintLine("PSRAM Information:");
    PrintTableRow({"", "PSRamStart", "PSRamEnd", "PSRamNCStart", "PSRamNCEnd", "MSMBNCStart", "MSMBNCEnd"}, true);
    for (const auto& b : blocks) {
      PrintTableRow({b.imgtype, FormatString("0x%08x", b.psramstartAddr), FormatString("0x%08x", b.psramendAddr),
                     FormatString("0x%08x", b.psramNCstartAddr), FormatString("0x%08x", b.psramNCendAddr),
                     FormatString("0x%08x", b.msmbNCstartAddr), FormatString("0x%08x", b.msmbNCendAddr)},
                    false);
    }
    PrintLine("");
    PrintPartitionRows(table->rows);
  }
  return true;
}

}  // namespace brenko
