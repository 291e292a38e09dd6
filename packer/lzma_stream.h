#pragma once
// LZMA "alone" streams: 5 property bytes, 8-byte little-endian size, data
// without end marker.
#include <cstddef>
#include <cstdint>

#include "packer/common.h"

namespace brenko {

inline constexpr int kLzmaOk = 0;
inline constexpr int kLzmaDataError = 1;
inline constexpr int kLzmaMemError = 2;
inline constexpr int kLzmaParamError = 5;
inline constexpr int kLzmaInputEof = 6;
inline constexpr int kLzmaOutputEof = 7;
inline constexpr int kLzmaWriteError = 9;

// Encodes src into dest (capacity dest_capacity); dest_count grows by the bytes written.
int LzmaCompressBuffer(uint8_t* dest, size_t dest_capacity, size_t& dest_count, const uint8_t* src, size_t src_len);
// Decodes one stream; `produced` is the number of bytes written to dest.
int LzmaDecompressBuffer(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_capacity, size_t& produced);

}  // namespace brenko
