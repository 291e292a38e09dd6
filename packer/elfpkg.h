#pragma once
// ELF/AXF inputs: the file-field listing (-f), the reader of single and
// merged ELF files, and the ELF-to-package command (-g).
#include <memory>
#include <string>
#include <vector>

#include "packer/pkg_byte_records.h"

namespace brenko {

bool FmtFileField(const std::string& path);
// `merged` tells a merged input from an ELF file; `extracted` receives the
// ELF files written beside a merged input.
bool LoadElfImages(const std::string& path, std::vector<PkgImageRecord>& records, PkgDescription& description,
                   std::shared_ptr<PartitionTable>& table, std::vector<std::string>& extracted, bool& merged);
bool ElfToBinPkg(const std::vector<std::string>& inputs);

std::string DefaultObjcopyPath();

}  // namespace brenko
