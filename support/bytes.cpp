/*
 * Builds and takes apart byte strings with the low byte first, whatever the machine's own byte
 * order. ByteWriter appends to a vector it owns and returns itself, so calls can be chained.
 * ByteReader moves a position through a span it does not own, and its reads pass through need()
 * before they touch data. The free load and store functions do no such check.
 */
#include "support/bytes.h"

#include <algorithm>

#include "support/errors.h"

namespace support {

ByteWriter& ByteWriter::u8(uint8_t v) {
  out_.push_back(v);
  return *this;
}
ByteWriter& ByteWriter::u16(uint16_t v) {
  for (int i = 0; i < 2; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
// Writes the low three bytes and drops the top one: 0x11223344 becomes 44 33 22.
ByteWriter& ByteWriter::u24(uint32_t v) {
  for (int i = 0; i < 3; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
ByteWriter& ByteWriter::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
ByteWriter& ByteWriter::u64(uint64_t v) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
ByteWriter& ByteWriter::bytes(std::span<const uint8_t> data) {
  out_.insert(out_.end(), data.begin(), data.end());
  return *this;
}
ByteWriter& ByteWriter::text(std::string_view s) {
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}
ByteWriter& ByteWriter::fixed(std::span<const uint8_t> data, size_t width) {
  // n never exceeds width, so width - n below cannot wrap around.
  size_t n = std::min(width, data.size());
  out_.insert(out_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  out_.insert(out_.end(), width - n, 0);
  return *this;
}
ByteWriter& ByteWriter::zeros(size_t n) {
  out_.insert(out_.end(), n, 0);
  return *this;
}

// Compares with what is left instead of adding n to pos_, which could overflow for a huge n. It
// throws before the position moves, so a failed read consumes nothing.
void ByteReader::need(size_t n) const {
  if (n > remaining())
    throw ValueError("need " + std::to_string(n) + " bytes at offset " + std::to_string(pos_) + ", have " +
                     std::to_string(remaining()));
}
uint8_t ByteReader::u8() {
  need(1);
  return data_[pos_++];
}
uint16_t ByteReader::u16() {
  need(2);
  uint16_t v = load_u16(&data_[pos_]);
  pos_ += 2;
  return v;
}
uint32_t ByteReader::u24() {
  need(3);
  uint32_t v = data_[pos_] | (data_[pos_ + 1] << 8) | (static_cast<uint32_t>(data_[pos_ + 2]) << 16);
  pos_ += 3;
  return v;
}
uint32_t ByteReader::u32() {
  need(4);
  uint32_t v = load_u32(&data_[pos_]);
  pos_ += 4;
  return v;
}
uint64_t ByteReader::u64() {
  need(8);
  uint64_t v = load_u64(&data_[pos_]);
  pos_ += 8;
  return v;
}
// Returns a copy, which may outlive the reader's data.
Bytes ByteReader::bytes(size_t n) {
  auto v = view(n);
  return Bytes(v.begin(), v.end());
}
// Returns a window into the caller's data without copying, valid only as long as that data is.
std::span<const uint8_t> ByteReader::view(size_t n) {
  need(n);
  auto v = data_.subspan(pos_, n);
  pos_ += n;
  return v;
}
void ByteReader::skip(size_t n) {
  need(n);
  pos_ += n;
}

uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// The upper half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t load_u64(const uint8_t* p) { return load_u32(p) | (static_cast<uint64_t>(load_u32(p + 4)) << 32); }
void store_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void store_u64(uint8_t* p, uint64_t v) {
  store_u32(p, static_cast<uint32_t>(v));
  store_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

Bytes le32(uint32_t v) {
  Bytes b(4);
  store_u32(b.data(), v);
  return b;
}

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string to_text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

}  // namespace support
