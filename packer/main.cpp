// brenko: the console packer. One command per single-letter option, run left to right.
#include <cstdio>
#include <string>
#include <vector>

#include "packer/common.h"
#include "packer/compress.h"
#include "packer/elfpkg.h"
#include "packer/merge.h"
#include "packer/package.h"

using namespace brenko;

namespace {

constexpr const char* kUsage =
    "usage: brenko COMMAND [OPTIONS] [COMMAND [OPTIONS] ...]   (run left to right; exit 0, or -1 at the first failure)\n"
    "  -g FILE.elf [OBJDUMP [OBJCOPY]]   ELF to FILE's .bin (one image) or .binpkg (a merged file); removes the ELF\n"
    "  -m -input F.elf -addrname A -flashsize S ... -def H.h -outfile OUT.elf   merge ELF files\n"
    "  -M -input F.bin -addrname A -flashsize S ... -def H.h -outfile OUT.binpkg   merge binaries\n"
    "  -E -input PKG [-info INFO.json] [-dir DIR]   extract a package\n"
    "  -t -pm PKG | -h H -bin B -size N   test a package\n"
    "  -c -bin IN.bin -cfg ZIP.json -map MAP -out OUT.bin [-prh H.h]   compress sections;\n"
    "     needs OUT.size (or OUT.elf as the listing) and appends to OUT.elf beside -out\n"
    "  -x IN OUT   restore a compressed image      -d -in IN -prh H.h   write the PSRAM header\n"
    "  -P FILE     print a partition table         -f FILE   print a file's fields\n"
    "  -v          print the version               -h, --help   this text\n";

// The usage: on standard output when asked for, else on standard error.
void PrintUsage(bool asked) { std::fputs(kUsage, asked ? stdout : stderr); }

// Runs the command at argv[index]; false ends the run with -1.
bool RunCommand(int argc, char** argv, int& index) {
  const std::string arg = argv[index];
  if (arg == "-h" || arg == "--help") {
    PrintUsage(true);
    return true;
  }
  const char letter = arg.size() > 1 ? arg[1] : '\0';
  switch (letter) {
    case 'c':
    case 'C': {
      PrintVersion();
      ZipArgs args;
      if (!ParseZipArgs(index, argc, argv, args)) {
        PrintLine("Get zip arg failed!");
        return false;
      }
      if (!ZipSections(args)) {
        PrintLine("Get zip bin file failed!");
        return false;
      }
      return true;
    }
    case 'd':
    case 'D': {
      ZipArgs args;
      return MakePsramHeader(args, argc, argv, index);
    }
    case 'E': {
      std::string input, info, dir;
      if (!ParseExtractArgs(argc, argv, index, input, info, dir)) {
        PrintLine("Get arg failed when extracting bin files!");
        return false;
      }
      if (!ExtractBinPkg(input, info, dir)) {
        PrintLine("extract bin file failed!");
        return false;
      }
      return true;
    }
    case 'M':
    case 'm': {
      MergeArgs args;
      const bool bins = letter == 'M';
      if (!ParseMergeElfArgs(argc, argv, index, args)) {
        PrintLine(bins ? "Get arg failed when merging bin files!" : "Get arg failed when merging axf/elf files!");
        return false;
      }
      if (!(bins ? MergeBins(args) : MergeElfs(args))) {
        PrintLine(bins ? "merge bin files failed!" : "merge axf/elf files failed!");
        return false;
      }
      return true;
    }
    case 'P':
      if (index + 1 >= argc) {
        PrintError("Missing value after option %s", argv[index]);
        return true;
      }
      ++index;
      PrintPartitionTable(StripQuotes(argv[index]));
      return true;
    case 't':
    case 'T': {
      std::vector<TestPair> pairs;
      std::string h, pm;
      if (!ParseTestArgs(argc, argv, index, pairs, h, pm)) {
        PrintLine("Get TestSize failed!");
        return false;
      }
      if (!pairs.empty() && !h.empty()) return true;
      if (!pm.empty()) {
        if (TestPkgParameters(pm)) return true;
        PrintLine("Test parameter failed!");
        return false;
      }
      PrintLine("Can't read arg!");
      return false;
    }
    case 'x':
    case 'X': {
      PrintVersion();
      std::string in, out;
      if (!ParseUnzipArgs(argc, argv, index, in, out)) {
        PrintLine("Get arg failed!");
        return false;
      }
      if (!UnzipImage(in, out)) {
        PrintLine("Unzip file failed!");
        return false;
      }
      return true;
    }
    case 'f': {
      std::vector<std::string> files;
      CollectInputFiles(argc, argv, index, files);
      if (files.empty()) {
        PrintLine("Miss the input file.");
        return false;
      }
      return FmtFileField(files[0]);
    }
    case 'g': {
      std::vector<std::string> files;
      CollectInputFiles(argc, argv, index, files);
      if (files.empty()) {
        PrintLine("Can't get the input file.");
        return false;
      }
      return ElfToBinPkg(files);
    }
    case 'v':
      PrintVersion();
      return true;
    default:
      PrintLine("unsupported arg! \"" + arg + "\"");
      PrintUsage(false);
      return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (IsDebugMode()) {
    std::string echo;
    for (int i = 0; i < argc; ++i) echo += std::string(argv[i]) + " ";
    PrintLine(echo);
  }
  if (argc < 2) {
    PrintUsage(false);
    return -1;
  }
  for (int index = 0; index < argc; ++index) {
    if (argv[index][0] != '-') {
      if (index == 0) continue;
      PrintLine(std::string("unknown arg! \"") + argv[index] + "\"");
      PrintUsage(false);
      return -1;
    }
    if (!RunCommand(argc, argv, index)) return -1;
  }
  return 0;
}
