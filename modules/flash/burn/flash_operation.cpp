#include "flash/burn/flash_operation.h"

namespace torvane {

FlashOperation::FlashOperation(std::string mod_name) : AgentCommands(std::move(mod_name)) {}

FlashOperation::~FlashOperation() = default;

}  // namespace torvane
