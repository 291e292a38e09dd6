/*
 * Converts bytes to lower-case hex text and back. The three writers share kDigits and put the high
 * nibble first; the two parsers share nibble(), whose -1 for a non-digit they turn into
 * ValueError, so bad text never yields a partial result.
 */
#include "support/hex.h"

#include "support/errors.h"

namespace support {
namespace {
constexpr char kDigits[] = "0123456789abcdef";

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string to_hex(std::span<const uint8_t> data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string escaped_bytes_text(std::span<const uint8_t> data) {
  std::string out = "b'";
  // Four characters per byte, plus three for the b and the two quotes.
  out.reserve(data.size() * 4 + 3);
  for (uint8_t b : data) {
    out += "\\x";
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  out += '\'';
  return out;
}

std::string to_hex_spaced(std::span<const uint8_t> data, char sep) {
  std::string out;
  out.reserve(data.size() * 3);
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out.push_back(sep);
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

Bytes from_hex(std::string_view text) {
  // Checked first, so that 2 * i + 1 below stays inside the text; empty text gives empty bytes.
  if (text.size() % 2) throw ValueError("odd-length hex text");
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw ValueError("non-hexadecimal digit found");
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

Bytes from_hex_text(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    // White space is skipped only where a pair may start, so "1 f" fails at position 1.
    if (space(text[i])) {
      ++i;
      continue;
    }
    int hi = nibble(text[i]);
    // A lone last digit gets lo = -1 without a read past the end: "abc" fails at position 3.
    int lo = i + 1 < text.size() ? nibble(text[i + 1]) : -1;
    if (hi < 0 || lo < 0)
      throw ValueError("non-hexadecimal number found in fromhex() arg at position " + std::to_string(hi < 0 ? i : i + 1));
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

}  // namespace support
