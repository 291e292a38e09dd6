#pragma once
// Lookups in a GNU linker map file.
#include <cstdint>
#include <string>

#include "packer/zipformat.h"

namespace brenko {

// Fills origaddr (run address), origlen and addr (load address) of `info`.
bool GetMapSectionInfo(const std::string& map, const std::string& name, SectionInfo& info);
bool ParseMapSectionLine(const std::string& text, SectionInfo& info);
bool GetMapProvideValue(const std::string& map, const std::string& name, const std::string& keyword, uint32_t& value);
bool GetMapSymbolValue(const std::string& map, const std::string& name, uint32_t& value);

}  // namespace brenko
