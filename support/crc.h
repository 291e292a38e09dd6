#pragma once
// Checksums shared by the packer and the modules.
#include <cstddef>
#include <cstdint>
#include <span>

namespace support {

// ---- CRC-16/MODBUS -------------------------------------------------------
// Polynomial 0x8005 reflected (0xA001), initial value 0xFFFF, no final XOR.
// Computed a nibble at a time through a 16-entry table.
uint16_t crc16_modbus(std::span<const uint8_t> data);

}  // namespace support
