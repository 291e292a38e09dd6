#pragma once
// Package writer, extraction, package test and the partition-table file.
#include <memory>
#include <string>
#include <vector>

#include "packer/pkg_byte_records.h"

namespace brenko {

// Writes a package; the inputs are deleted (when asked) only once the whole
// package has been written.
bool WriteBinPkg(const std::vector<std::string>& image_paths, const std::string& output,
                 std::vector<PkgImageRecord> records, PkgDescription& description,
                 std::shared_ptr<PartitionTable> table, bool remove_inputs);

bool ParseExtractArgs(int argc, char** argv, int& index, std::string& input, std::string& info,
                      std::string& dir);
bool ExtractBinPkg(const std::string& input, const std::string& info, const std::string& dir);

struct TestPair {
  std::string bin;
  std::string size;
};
bool ParseTestArgs(int argc, char** argv, int& index, std::vector<TestPair>& pairs, std::string& h,
                   std::string& pm);
bool TestPkgParameters(const std::string& path);

bool PrintPartitionTable(const std::string& path);
// The rows of a partition table under the "Partition Table:" heading.
void PrintPartitionRows(const std::vector<PartitionRow>& rows);
// The partition-table file form: CRC, length, reserved, rows, 0xFF filler up to load_size.
Bytes BuildPartitionFile(const PartitionTable& table);

}  // namespace brenko
