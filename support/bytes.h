#pragma once
// Little-endian byte writer and bounds-checked reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

using Bytes = std::vector<uint8_t>;

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(size_t reserve) { out_.reserve(reserve); }

  ByteWriter& u8(uint8_t v);
  ByteWriter& u16(uint16_t v);
  ByteWriter& u24(uint32_t v);
  ByteWriter& u32(uint32_t v);
  ByteWriter& u64(uint64_t v);
  ByteWriter& bytes(std::span<const uint8_t> data);
  ByteWriter& text(std::string_view s);
  // Writes `data` into a field of exactly `width` bytes, zero-padded; longer data is cut.
  ByteWriter& fixed(std::span<const uint8_t> data, size_t width);
  ByteWriter& zeros(size_t n);

  size_t size() const { return out_.size(); }
  const Bytes& data() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

// Reads from a byte span; every read past the end throws ValueError.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u24();
  uint32_t u32();
  uint64_t u64();
  Bytes bytes(size_t n);
  std::span<const uint8_t> view(size_t n);
  void skip(size_t n);

  size_t pos() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }

 private:
  void need(size_t n) const;
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// Plain loads and stores at an offset (the caller checks the bounds).
uint16_t load_u16(const uint8_t* p);
uint32_t load_u32(const uint8_t* p);
uint64_t load_u64(const uint8_t* p);
void store_u16(uint8_t* p, uint16_t v);
void store_u32(uint8_t* p, uint32_t v);
void store_u64(uint8_t* p, uint64_t v);

// The four little-endian bytes of v.
Bytes le32(uint32_t v);
Bytes to_bytes(std::string_view s);
std::string to_text(std::span<const uint8_t> b);

}  // namespace support
