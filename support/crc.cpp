/*
 * Folds a byte into the checksum with two table look-ups, low nibble before high, the order a
 * reflected CRC needs.
 */
#include "support/crc.h"

namespace support {

// ---- CRC-16/MODBUS -------------------------------------------------------

namespace {
constexpr uint16_t kModbusNibble[16] = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400,
};
}  // namespace

uint16_t crc16_modbus(std::span<const uint8_t> data) {
  // An empty span returns this start value, 0xFFFF.
  uint16_t crc = 0xFFFF;
  for (uint8_t b : data) {
    crc = static_cast<uint16_t>((crc >> 4) ^ kModbusNibble[(crc ^ b) & 0x0F]);
    crc = static_cast<uint16_t>((crc >> 4) ^ kModbusNibble[(crc ^ (b >> 4)) & 0x0F]);
  }
  return crc;
}

}  // namespace support
