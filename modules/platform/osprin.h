#pragma once
// Source of the patch bytes that may follow an image header. Empty unless a
// test or a setting gives some: SetGppBytes from code, or the file named by
// FLASH_GPP_FILE in the environment (read at every call).
#include <optional>

#include "support/bytes.h"

namespace osprin {

support::Bytes GppTest();
// Bytes that GppTest answers from now on; nullopt goes back to the default
// (the FLASH_GPP_FILE setting, else none).
void SetGppBytes(std::optional<support::Bytes> bytes);

}  // namespace osprin
