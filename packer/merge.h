/*
 * Declares the parsing step and the two merge operations, which share one MergeArgs: parsing takes
 * it by reference along with the argv position, and either merge takes it by non-const reference.
 */
#pragma once
// Merging ELF/AXF files (-m) and raw binaries (-M).
#include <string>
#include <vector>

#include "packer/pkg_byte_records.h"

namespace brenko {

struct MergeInputGroup {
  std::string input;
  std::string flashsize;
  std::string addrname;
};

struct MergeArgs {
  std::vector<MergeInputGroup> groups;
  std::vector<std::string> headers;
  std::vector<PkgParamRecord> params;
  std::string outfile;
  std::string secboot;
  std::string ptt;
};

bool ParseMergeElfArgs(int argc, char** argv, int& index, MergeArgs& args);
bool MergeElfs(MergeArgs& args);
bool MergeBins(MergeArgs& args);

}  // namespace brenko
