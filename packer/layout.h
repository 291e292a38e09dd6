#pragma once
// Memory-layout file: the partition table of a package.
#include <memory>
#include <string>
#include <vector>

#include "packer/pkg_byte_records.h"
#include "packer/zipformat.h"

namespace brenko {

bool LoadMemLayoutJson(const std::vector<std::string>& headers, const std::string& path,
                       std::shared_ptr<PartitionTable>& table, const std::vector<PsramBlock>& blocks);

}  // namespace brenko
