#pragma once
// Hex text of bytes: two lower-case digits per byte.
#include <span>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace support {

std::string to_hex(std::span<const uint8_t> data);
// Hex dump with a separator between bytes, e.g. "01 02 ff".
// Bytes as the host prints them in log text: b'\x..\x..', every byte as
// \x and two lower-case digits.
std::string escaped_bytes_text(std::span<const uint8_t> data);
std::string to_hex_spaced(std::span<const uint8_t> data, char sep = ' ');
// Parses an even number of hex digits (either case); throws ValueError otherwise.
Bytes from_hex(std::string_view text);
// bytes.fromhex(): digit pairs of either case, ASCII white space allowed
// before, between and after pairs but not inside one; throws ValueError.
Bytes from_hex_text(std::string_view text);

}  // namespace support
