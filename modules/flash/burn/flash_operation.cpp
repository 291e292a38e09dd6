/*
 * Moves the module name and ties into the base, with defaulted destruction.
 */
#include "flash/burn/flash_operation.h"

namespace torvane {

FlashOperation::FlashOperation(std::string mod_name, LineTies ties)
    : LineConnector(std::move(mod_name), std::move(ties)) {}

FlashOperation::~FlashOperation() = default;

}  // namespace torvane
