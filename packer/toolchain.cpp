/*
 * Runs external tools under a time limit and turns their text output into data the packer can use.
 * Section sizes come from a listing, either a .size file beside a .bin or one that objdump writes
 * to a scratch file for an .elf, and both go through ParseSectionTable. The start-up check runs a
 * disassembler the same way and searches its listing. Failures are printed where they occur and
 * returned as false, so callers need not report them again. Small helpers for debug dumps,
 * alignment and console tables complete it.
 */
#include "packer/toolchain.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace brenko {

Bytes SectionSizeEntry::encode() const {
  support::ByteWriter w(12);
  w.u32(lma).u32(vma).u32(word);
  return w.take();
}

SectionSizeEntry SectionSizeEntry::decode(const uint8_t* p) {
  SectionSizeEntry e;
  e.lma = support::load_u32(p);
  e.vma = support::load_u32(p + 4);
  e.word = support::load_u32(p + 8);
  return e;
}

// A variable that is set but empty counts as unset, so the default path still applies.
std::string DefaultObjdumpPath() {
  const char* env = std::getenv("BRENKO_OBJDUMP");
  return env && *env ? env : "/usr/bin/arm-none-eabi-objdump";
}

// Quotes each argument for display only; embedded quotes are not escaped. RunToolCommand hands the
// vector itself to run_process, so this text never has to be parsed back.
std::string CommandText(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += '"' + a + '"';
  }
  return s;
}

bool RunToolCommand(const std::vector<std::string>& argv, const std::string& stdout_path) {
  support::ProcessOptions opt;
  opt.timeout_ms = kToolTimeoutMs;
  opt.stdout_path = stdout_path;
  // Without a file to receive it, the tool's standard output is dropped.
  opt.discard_stdout = stdout_path.empty();
  support::ProcessResult r = support::run_process(argv, opt);
  std::string cmd = CommandText(argv);
  if (r.end == support::ProcessEnd::NotStarted) {
    // PrintErrorWithCode takes no code argument, so the start failure is passed through errno. The
    // command text is built beforehand so that nothing comes between the two.
    errno = r.value;
    PrintErrorWithCode("run command '%s' failed", cmd.c_str());
    return false;
  }
  if (r.end == support::ProcessEnd::TimedOut) {
    PrintError("Command '%s' timeout! interval is 60 * 1000!", cmd.c_str());
    return false;
  }
  if (r.end == support::ProcessEnd::Exited || r.end == support::ProcessEnd::Signalled) {
    if (r.ok()) return true;
    // A signal is reported the way shells do it, as 128 plus its number: signal 9 gives 137.
    const int status = r.end == support::ProcessEnd::Exited ? r.value : 128 + r.value;
    PrintError("Command '%s' failed with exit status %d", cmd.c_str(), status);
    return false;
  }
  PrintError("Command '%s' failed, %s", cmd.c_str(), support::describe(r).c_str());
  return false;
}

// Reads the layout of "objdump -h": a heading, a title line, then two lines per section, the
// second holding its flags. Entries are added to list, and the final sort and gap filling cover
// whatever the caller had in it already. A listing without the "Sections:" heading adds nothing
// and still succeeds.
bool ParseSectionTable(const std::string& path, std::vector<SectionSizeEntry>& list) {
  std::istringstream in;
  if (!ReadTextInput(path, in)) {
    PrintErrorWithCode("Open file %s failed!", path.c_str());
    return false;
  }
  try {
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
      if (line.rfind("Sections:", 0) == 0) {
        found = true;
        break;
      }
    }
    if (found) {
      if (!std::getline(in, line) || line.rfind("Idx Name", 0) != 0) {
        PrintError("Can't find title line in file %s", path.c_str());
        return false;
      }
      std::string flags;
      while (std::getline(in, line)) {
        // The text before the first dot is the index column, as in "  0 .text". The first row
        // where it is not a plain number ends the table.
        std::string idx = TrimWhite(line.substr(0, line.find('.')));
        if (idx.empty() || idx.find_first_not_of("0123456789") != std::string::npos) break;
        // A failed read can leave the string unchanged, so it is cleared to keep the previous
        // section's flags from being applied to this one.
        if (!std::getline(in, flags)) flags.clear();
        if (flags.find("LOAD") == std::string::npos) continue;
        std::vector<std::string> f = SplitString(line, " ");
        // The columns are index, name, size, VMA, LMA, file offset and alignment, so a complete
        // row has seven fields.
        if (f.size() < 7) {
          PrintError("Get value error in string '%s'", line.c_str());
          return false;
        }
        SectionSizeEntry e;
        e.lma = StoulHex(f[4]);
        e.vma = StoulHex(f[3]);
        uint32_t size = StoulHex(f[2]);
        // The size shares its word with a 4-bit kind, and set would shift higher bits out
        // unnoticed. The throw ends in the catch below, which reports it.
        if (size >= (1u << 28)) throw std::out_of_range("section size " + f[2] + " does not fit in 28 bits");
        e.set(size, flags.find("CODE") != std::string::npos ? 1 : 0);
        if (e.size() == 0) {
          PrintLine("Warning: section size is 0 in " + line);
          continue;
        }
        list.push_back(e);
      }
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.lma < b.lma; });
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      // A gap before the next section is counted into the current one: LMA 0x1000 with size 0xF0,
      // followed by LMA 0x1100, becomes size 0x100. This needs the sorted order, and the last
      // entry keeps its own size.
      if (list[i].lma + list[i].size() < list[i + 1].lma) list[i].set(list[i + 1].lma - list[i].lma, list[i].kind());
    }
    return true;
  } catch (const std::exception& e) {
    PrintError("Get sections failed from %s, error: %s", path.c_str(), e.what());
  }
  return false;
}

bool GetSectionSizes(const std::string& image_path, std::vector<SectionSizeEntry>& list) {
  return GetSectionSizes(image_path, GetFileExt(image_path), list);
}

bool GetSectionSizes(const std::string& image_path, const std::string& ext, std::vector<SectionSizeEntry>& list) {
  try {
    std::string copy = image_path;
    ChangeFileExt(copy, ".size");
    if (ext == ".bin") {
      if (!FileExists(copy)) {
        PrintError("Can't find %s", copy.c_str());
        return false;
      }
      return ParseSectionTable(copy, list);
    }
    if (ext == ".elf") {
      std::string objdump = DefaultObjdumpPath();
      if (!FileExists(objdump)) {
        PrintError("Can't find %s", objdump.c_str());
        return false;
      }
      if (!EnsureScratchDir()) return false;
      std::string listing = CreateScratchFile(ScratchDir(), ".size");
      if (listing.empty()) {
        PrintErrorWithCode("create file in %s failed", ScratchDir().c_str());
        return false;
      }
      if (!RunToolCommand({objdump, "-h", image_path}, listing)) {
        RemoveFile(listing);
        PrintError("Get %s from %s failed!!", listing.c_str(), image_path.c_str());
        return false;
      }
      bool ok = ParseSectionTable(listing, list);
      RemoveFile(listing);
      return ok;
    }
    PrintError("Unknown file format: %s", image_path.c_str());
  } catch (const std::exception& e) {
    PrintError("Get .size file error: %s", e.what());
  }
  return false;
}

// The last element of argv must be the image, as the error message names it from there; argv must
// not be empty.
bool CheckStartupCode(const std::vector<std::string>& argv, const std::string& listing, bool listing_from_stdout) {
  // A listing the tool writes itself must not be an older file; standard output truncates it.
  if (!listing_from_stdout) RemoveFile(listing);
  if (!RunToolCommand(argv, listing_from_stdout ? listing : "")) {
    RemoveFile(listing);
    return false;
  }
  std::istringstream in;
  if (!ReadTextInput(listing, in)) {
    PrintErrorWithCode("open file %s failed", listing.c_str());
    return false;
  }
  constexpr const char* kStartupNames[] = {"CopyDataRWtoImage", "CopyRWDataFromBin", "SystemInit", "Reset_Handle"};
  bool found = false;
  std::string line;
  while (!found && std::getline(in, line)) {
    for (const char* name : kStartupNames) {
      // This is a substring match, so "Reset_Handle" also finds "Reset_Handler". One hit is enough
      // and ends the reading.
      if (line.find(name) != std::string::npos) {
        found = true;
        break;
      }
    }
  }
  RemoveFile(listing);
  if (!found) {
    std::string names;
    for (const char* name : kStartupNames) names += std::string(names.empty() ? "" : ", ") + name;
    PrintError("The listing of %s names no start-up routine (%s)", argv.back().c_str(), names.c_str());
  }
  return found;
}

void DumpDebugFile(const std::string& name, const uint8_t* data, uint32_t size) {
  if (!IsDebugMode() || !data || size == 0) return;
  File f = OpenFile(ScratchDir() + kSep + name, "wb");
  if (f) WriteAll(f.get(), data, size);
}

// Returns the bytes to add, not the aligned value: 100 with alignment 32 gives 28, and 96 gives 0.
// Alignment 0 means no padding and avoids a division by zero.
uint32_t PadToAlign(uint32_t value, uint32_t alignment) {
  if (alignment == 0) return 0;
  uint32_t rem = value % alignment;
  return rem ? alignment - rem : 0;
}

namespace {
// Columns of the vertical bars, 20 apart; kBars[n] is the right edge of a table with n cells.
constexpr int kBars[9] = {4, 24, 44, 64, 84, 104, 124, 144, 164};
}

void PrintTableRule(int width) {
  std::string s(static_cast<size_t>(width) + 1, ' ');
  if (width >= 4) {
    for (int i = 4; i <= width; ++i) s[static_cast<size_t>(i)] = '-';
  }
  PrintLine(s);
}

// Cells beyond the eighth are dropped. A rule follows each row, so top_rule is needed only for the
// first row of a table.
void PrintTableRow(const std::vector<std::string>& cells, bool top_rule) {
  size_t n = std::min<size_t>(cells.size(), 8);
  if (n == 0) return;
  int w = kBars[n];
  if (top_rule) PrintTableRule(w);
  std::string line(static_cast<size_t>(w) + 5, ' ');
  for (size_t k = 0; k <= n; ++k) line[static_cast<size_t>(kBars[k])] = '|';
  for (size_t k = 0; k < n; ++k) {
    // Text starts 4 columns after its bar, so 15 characters end one blank short of the next bar.
    std::string cell = cells[k].substr(0, 15);
    line.replace(static_cast<size_t>(kBars[k] + 4), cell.size(), cell);
  }
  PrintLine(line);
  PrintTableRule(w);
}

}  // namespace brenko
