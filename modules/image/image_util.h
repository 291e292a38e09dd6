#pragma once
// Image module basics: the log channel, the identifier words and the small
// byte and file-name helpers the header records share.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/ventry.h"
#include "support/bytes.h"

namespace image {

inline constexpr char ModName[] = "Image";

// Identifier words: their big-endian reading spells the letters.
inline constexpr int64_t TIMIDENTIFIER = 0x54494D48;       // "TIMH", header
inline constexpr int64_t OBMIDENTIFIER = 0x4F424D49;       // "OBMI", agent and bootloader
inline constexpr int64_t OBSIDENTIFIER = 0x4F425349;       // "OBSI", second bootloader
inline constexpr int64_t DKBIDENTIFIER = 0x444B4249;       // "DKBI", system
inline constexpr int64_t CPBIDENTIFIER = 0x43504249;       // "CPBI", CP system
inline constexpr int64_t OPTHRESERVEDAREAID = 0x4F505448;  // "OPTH", patch bytes follow
inline constexpr int64_t FLEXIDENTIFIER = 0x464C5849;      // "FLXI", flexible images
inline constexpr int64_t PKGFLXIDENTIFIER = FLEXIDENTIFIER;
inline constexpr char alias_apnd_resimg_prefix[] = "appended_resimg_";

// The module's log channel.
const ventry::Channel& Log();

// b'\x01\xab' form of a byte string.
std::string trans(std::span<const uint8_t> s);
// Little-endian value of all bytes; OverflowError beyond 64 bits.
uint64_t getint(std::span<const uint8_t> data);
// The same value of any length as lower-case hex digits without leading zeros.
std::string getint_hex(std::span<const uint8_t> data);
// Bytes 0-3 / 0-7 little-endian; IndexError on shorter data.
uint32_t getint32(std::span<const uint8_t> data);
uint64_t getint64(std::span<const uint8_t> data);

// The path with its extension replaced by ".img" / ".bin" (either separator).
std::string GetImgName(std::string_view biname);
std::string GetImgPath(std::string_view imgname);

// Bytes [start, end) of data, clipped to its length (a slice never fails).
std::span<const uint8_t> slice(std::span<const uint8_t> data, size_t start, size_t end);

// A 28-byte SHA-224 digest widened to the 32-byte header form when is224 is 1;
// anything else is returned unchanged. `who` starts the error and log texts
// ("imghd" for the header, "imgbd" for the image descriptor).
support::Bytes WidenSha(support::Bytes sha_bytes, int64_t is224, std::string_view who);
// SHA-224 of data when is224 is true, else SHA-256, then WidenSha.
support::Bytes DigestWiden(std::span<const uint8_t> data, int64_t is224, std::string_view who);

}  // namespace image
