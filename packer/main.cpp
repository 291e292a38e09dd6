// brenko: the console packer. One command per single-letter option, run left to right.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packer/common.h"
#include "packer/compress.h"
#include "packer/elfpkg.h"
#include "packer/merge.h"
#include "packer/package.h"

using namespace brenko;

namespace {

// Goes to standard output for -h and to standard error after a wrong argument. Nothing ties this
// text to kCommands, so a change to a command must be made in both.
constexpr const char* kUsage =
    "usage: brenko COMMAND [OPTIONS] [COMMAND [OPTIONS] ...]   (run left to right; exit 0, or -1 at the first failure)\n"
    "  -g FILE.elf [OBJDUMP [OBJCOPY]]   ELF to FILE's .bin (an ELF file) or .binpkg (a merged file); removes the ELF\n"
    "  -m -input F.elf -addrname A -flashsize S ... -def H.h -outfile OUT.elf   merge ELF files\n"
    "  -M -input F.bin -addrname A -flashsize S ... -def H.h -outfile OUT.binpkg   merge binaries\n"
    "     -m and -M read every argument after them (so they stand last); their options, in any case:\n"
    "       -SecBoot N   the secure-boot word (0x.. hexadecimal, 0.. octal, else decimal)\n"
    "       -ptt LAYOUT.json   a partition table from a memory-layout file\n"
    "       package parameters: -pkgmode N, -cpflash N, -banoldtool N (decimal numbers),\n"
    "       -productname TEXT, -kvdata KEY=VALUE;KEY=VALUE... (71 characters at most),\n"
    "       -baseaddr MACRO -basesize MACRO (a pair of macro names, as often as needed)\n"
    "  -E -input PKG [-info INFO.json] [-dir DIR]   extract a package\n"
    "  -t -pm PKG   test that a package carries banoldtool, productname, pkgmode and kvdata\n"
    "     (kvdata as key=value pairs, as a package run reads it)\n"
    "  -c -bin IN.bin -cfg ZIP.json -map MAP -out OUT.bin [-prh H.h]   compress sections;\n"
    "     needs the section listing OUT.size beside an -out ending in .bin,\n"
    "     and appends to OUT.elf beside -out\n"
    "  -x IN OUT   restore a compressed image      -d -in IN -prh H.h   write the PSRAM header\n"
    "  -P FILE     print a partition table         -f FILE   print a file's fields\n"
    "  -v          print the version               -h, --help   this text\n";

// The usage: on standard output when asked for, else on standard error.
void PrintUsage(bool asked) { std::fputs(kUsage, asked ? stdout : stderr); }

// What a command's option parser read, for the command that follows it.
struct Options {
  ZipArgs zip;
  // Filled by one parser for both -m and -M; the command letter decides whether MergeElfs or
  // MergeBins takes it.
  MergeArgs merge;
  std::string input, info, dir;  // -E
  std::vector<TestPair> pairs;   // -t
  // For -t: pm is the package to test, and h marks the form that RefuseTestPairForm turns down.
  std::string h, pm;
  std::string in, out;             // -x
  std::vector<std::string> files;  // -f, -g; -P's one file
};

// The command line and the scan index, which a parser advances to the last
// argument it consumed.
struct Cli {
  int argc;
  char** argv;
  // Refers to the loop variable in main, which is how a parser tells the loop where to go on.
  int& index;
};

// One step of a command and the line written when it fails (none: the step
// reports itself).
struct Stage {
  // A plain function pointer, so the lambdas in kCommands must stay without captures. A null step
  // ends a command's stages.
  bool (*step)(Cli&, Options&);
  const char* failure;
};

// One row of kCommands. letters holds the accepted spellings of one command, so "cC" takes either
// case, while M and m have rows of their own.
struct Command {
  const char* letters;
  bool version_first;   // the version line before the options are read
  bool outcome_counts;  // false: the run goes on whatever the command answers
  // Slots a row leaves out are null. The -t row fills all four, so a longer command needs a larger
  // array.
  Stage stages[4];
};

// Serves -f, which uses the first file, and -g, which passes on the whole list; an empty list
// fails the stage.
bool TakeFiles(Cli& c, Options& o) {
  CollectInputFiles(c.argc, c.argv, c.index, o.files);
  return !o.files.empty();
}

bool TakePartitionFile(Cli& c, Options& o) {
  if (c.index + 1 >= c.argc) {
    PrintError("Missing value after option %s", c.argv[c.index]);
    return false;
  }
  // The index moves after the bounds check and stops on the file name, so main goes on with the
  // argument behind it.
  o.files = {StripQuotes(c.argv[++c.index])};
  return true;
}

// The -h/-bin/-size form names files but no check of them: refused rather
// than answered with success.
bool RefuseTestPairForm(Cli&, Options& o) {
  if (o.pairs.empty() || o.h.empty()) return true;
  PrintError("-t -h H -bin B -size N checks no file; test a package with -t -pm PKG");
  return false;
}

// In rows with several stages, the one that reads arguments comes first, since those after it work
// from the Options it filled. The -v row has no stage: its version_first flag does the whole job.
constexpr Command kCommands[] = {
    {"cC", true, true,
     {{[](Cli& c, Options& o) { return ParseZipArgs(c.index, c.argc, c.argv, o.zip); }, "Get zip arg failed!"},
      {[](Cli&, Options& o) { return ZipSections(o.zip); }, "Get zip bin file failed!"}}},
    {"dD", false, true, {{[](Cli& c, Options& o) { return MakePsramHeader(o.zip, c.argc, c.argv, c.index); }, nullptr}}},
    {"E", false, true,
     {{[](Cli& c, Options& o) { return ParseExtractArgs(c.argc, c.argv, c.index, o.input, o.info, o.dir); },
       "Get arg failed when extracting bin files!"},
      {[](Cli&, Options& o) { return ExtractBinPkg(o.input, o.info, o.dir); }, "extract bin file failed!"}}},
    {"M", false, true,
     {{[](Cli& c, Options& o) { return ParseMergeElfArgs(c.argc, c.argv, c.index, o.merge); },
       "Get arg failed when merging bin files!"},
      {[](Cli&, Options& o) { return MergeBins(o.merge); }, "merge bin files failed!"}}},
    {"m", false, true,
     {{[](Cli& c, Options& o) { return ParseMergeElfArgs(c.argc, c.argv, c.index, o.merge); },
       "Get arg failed when merging axf/elf files!"},
      {[](Cli&, Options& o) { return MergeElfs(o.merge); }, "merge axf/elf files failed!"}}},
    {"P", false, false,
     {{TakePartitionFile, nullptr}, {[](Cli&, Options& o) { return PrintPartitionTable(o.files[0]); }, nullptr}}},
    {"tT", false, true,
     {{[](Cli& c, Options& o) { return ParseTestArgs(c.argc, c.argv, c.index, o.pairs, o.h, o.pm); },
       "Get TestSize failed!"},
      {RefuseTestPairForm, nullptr},
      {[](Cli&, Options& o) { return !o.pm.empty(); }, "Can't read arg!"},
      {[](Cli&, Options& o) { return TestPkgParameters(o.pm); }, "Test parameter failed!"}}},
    {"xX", true, true,
     {{[](Cli& c, Options& o) { return ParseUnzipArgs(c.argc, c.argv, c.index, o.in, o.out); }, "Get arg failed!"},
      {[](Cli&, Options& o) { return UnzipImage(o.in, o.out); }, "Unzip file failed!"}}},
    {"f", false, true,
     {{TakeFiles, "Miss the input file."}, {[](Cli&, Options& o) { return FmtFileField(o.files[0]); }, nullptr}}},
    {"g", false, true,
     {{TakeFiles, "Can't get the input file."}, {[](Cli&, Options& o) { return ElfToBinPkg(o.files); }, nullptr}}},
    {"v", true, true, {}},
};

const Command* FindCommand(char letter) {
  // strchr also finds the terminating zero, so without this test a lone "-" would select the first
  // row.
  if (letter == '\0') return nullptr;
  for (const Command& c : kCommands) {
    if (std::strchr(c.letters, letter)) return &c;
  }
  return nullptr;
}

// Runs the command at argv[index]; false ends the run with -1.
bool RunCommand(int argc, char** argv, int& index) {
  const std::string arg = argv[index];
  // Tested before the table lookup, which sees just the second character and has no row for h or a
  // dash.
  if (arg == "-h" || arg == "--help") {
    PrintUsage(true);
    return true;
  }
  // The rest of the word is not looked at, so -version runs the same command as -v.
  const Command* command = FindCommand(arg.size() > 1 ? arg[1] : '\0');
  if (!command) {
    PrintLine("unsupported arg! \"" + arg + "\"");
    PrintUsage(false);
    return false;
  }
  if (command->version_first) PrintVersion();
  Cli cli{argc, argv, index};
  // Fresh for each command, so no argument carries over to the next one on the line.
  Options options;
  for (const Stage& stage : command->stages) {
    if (!stage.step) break;
    if (stage.step(cli, options)) continue;
    if (stage.failure) PrintLine(stage.failure);
    // For -P this is true, and the run goes on after a table that could not be printed; a failure
    // of another command ends the run.
    return !command->outcome_counts;
  }
  return true;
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
  // RunCommand leaves the index on the last argument it used. For "brenko -P t.bin -v" it moves
  // from 1 to 2, and the loop resumes at 3 with -v.
  for (int index = 0; index < argc; ++index) {
    if (argv[index][0] != '-') {
      if (index == 0) continue;
      PrintLine(std::string("unknown arg! \"") + argv[index] + "\"");
      PrintUsage(false);
      return -1;
    }
    // Commands already run keep their effect; the rest of the line is not started.
    if (!RunCommand(argc, argv, index)) return -1;
  }
  return 0;
}
