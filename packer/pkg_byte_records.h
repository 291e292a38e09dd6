#pragma once
// Byte records shared by several commands: package header, parameter and
// image records, partition table.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "packer/common.h"

namespace brenko {

inline constexpr uint32_t kPkgMagic = 0x676B7062;  // "bpkg"
inline constexpr size_t kPkgHeaderSize = 52;
inline constexpr size_t kParamRecordSize = 140;
inline constexpr size_t kImageRecordSize = 364;
inline constexpr size_t kLegacyHeaderSize = 40;
inline constexpr size_t kLegacyImageRecordSize = 352;
inline constexpr uint32_t kPartitionMagic = 0x50545460;
inline constexpr size_t kPartitionHeadSize = 20;
inline constexpr size_t kPartitionRowSize = 12;
// The partition-table file holds the rows' length in 16 bits.
inline constexpr size_t kMaxPartitionRows = 0xFFFF / kPartitionRowSize;

enum PkgParamType : uint16_t {
  PkgParamNumber = 1,
  PkgParamText = 2,
  PkgParamPair = 3,
  PkgParamFlag = 4,
};

struct BinPkgHeader {
  std::string version;
  uint32_t magic = kPkgMagic;
  uint32_t time = 0;
  uint32_t image_count = 0;
  std::string hash_algorithm = "SHA256";
  uint16_t param_count = 0;
  uint16_t param_size = 0;
  uint32_t sec_boot = 0;

  Bytes encode() const;
  static BinPkgHeader decode(const uint8_t* p);  // 52 bytes
};

// One 140-byte parameter record, kept as its bytes.
struct PkgParamRecord {
  uint8_t raw[kParamRecordSize] = {};

  uint16_t type() const;
  std::string name() const;
  uint32_t number() const;       // offset 68
  std::string text() const;      // types 2: the value field
  std::string name2() const;     // type 3
  uint32_t number2() const;      // type 3, offset 136
  void set_type(uint16_t t);
  void set_name(const std::string& n);
  void set_number(uint32_t v);
  void set_text(const std::string& t);
  void set_name2(const std::string& n);
  void set_number2(uint32_t v);
};

struct PkgImageRecord {
  std::string name;
  uint32_t addr = 0;
  uint32_t flashsize = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string hash;
  std::string type;

  Bytes encode() const;
  static PkgImageRecord decode(const uint8_t* p);        // 364 bytes
  static PkgImageRecord decode_legacy(const uint8_t* p); // 352 bytes
};

struct PkgDescription {
  uint16_t param_count = 0;
  uint16_t param_size = 0;
  uint32_t sec_boot = 0;
  Bytes params;  // param_size bytes
};

struct PartitionRow {
  uint32_t address = 0;
  uint32_t length = 0;
  uint8_t attribute = 0;
  uint8_t valid = 0;
  uint8_t reserved[2] = {0, 0};
};

struct PartitionTable {
  uint32_t magic = kPartitionMagic;
  uint32_t loadAddr = 0;
  uint32_t loadSize = 0;
  uint32_t reserved = 0;
  uint32_t count = 0;
  std::vector<PartitionRow> rows;

  // The load size a package can plausibly carry: the partition file is built
  // from it in memory, so a damaged size must never reach the allocator.
  static constexpr uint32_t kMaxLoadSize = 16u << 20;
  bool load_size_plausible() const { return loadSize <= kMaxLoadSize; }

  Bytes encode_head() const;   // 20 bytes
  Bytes encode_rows() const;   // count rows
  void decode_head(const uint8_t* p);
  static PartitionRow decode_row(const uint8_t* p);
};

inline constexpr uint32_t kElfMagic = 0x464C457F;
// e_shentsize * (e_shstrndx + 1) + e_shoff of a 32-bit ELF header (52 bytes).
uint64_t ElfSectionHeaderEnd(const uint8_t* header);

std::vector<PkgParamRecord> SplitParams(const Bytes& block, uint16_t count);

}  // namespace brenko
