#pragma once
// Toolchain runner, section listings, debug dumps and the table printer.
#include <cstdint>
#include <string>
#include <vector>

#include "packer/common.h"

namespace brenko {

// One loadable section of a section listing (12 bytes when stored).
struct SectionSizeEntry {
  uint32_t lma = 0;
  uint32_t vma = 0;
  uint32_t word = 0;  // bits 0-3 kind (1 CODE), bits 4-31 size

  uint32_t size() const { return word >> 4; }
  uint32_t kind() const { return word & 0xF; }
  void set(uint32_t size, uint32_t kind) { word = (size << 4) | (kind & 0xF); }
  Bytes encode() const;
  static SectionSizeEntry decode(const uint8_t* p);
};

inline constexpr int kToolTimeoutMs = 60000;

// Tool paths: settings with Debian defaults, overridable through the
// environment (BRENKO_OBJDUMP).
std::string DefaultObjdumpPath();

// Runs a tool from its argument vector, standard output optionally into a file;
// true when it ended within the limit with exit status 0.
bool RunToolCommand(const std::vector<std::string>& argv, const std::string& stdout_path = "");
std::string CommandText(const std::vector<std::string>& argv);

bool GetSectionSizes(const std::string& image_path, std::vector<SectionSizeEntry>& list);
// The same with the listing's source chosen by `format` (".bin" or ".elf", exact)
// instead of the path's own extension.
bool GetSectionSizes(const std::string& image_path, const std::string& format, std::vector<SectionSizeEntry>& list);
bool ParseSectionTable(const std::string& listing_path, std::vector<SectionSizeEntry>& list);
// Runs the disassembly command (its standard output, or the file it writes, is the
// listing) and looks for a start-up routine; the listing is deleted afterwards.
bool CheckStartupCode(const std::vector<std::string>& argv, const std::string& listing_path,
                      bool listing_from_stdout);

void DumpDebugFile(const std::string& name, const uint8_t* data, uint32_t size);
uint32_t PadToAlign(uint32_t value, uint32_t alignment);
void PrintTableRow(const std::vector<std::string>& cells, bool top_rule);
void PrintTableRule(int width);

}  // namespace brenko
