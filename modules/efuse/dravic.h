#pragma once
// Fuse image (148 bytes: 116 raw bytes and their SHA-256) and raw fuse-bit
// cells exchanged with the loader agent.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/ventry.h"
#include "support/bytes.h"
#include "support/member_list.h"

namespace dravic {

using support::Bytes;

inline constexpr int HwPlatSpareByteMaxSize = 5;
inline constexpr int SwAppSpareByteMaxSize = 16;
inline constexpr int SwEcdsaByteMaxSize = 64;
inline constexpr int EFuseReadRspCellLen = 148;

// The module's own channel name (empty) and its logger.
const std::string& ModuleModName();
ventry::LogMgr& tLogMgr();

// b'\x0a\x1b': the framed hex text of bytes.
std::string trans(std::span<const uint8_t> s);

// A field value as dumped: an integer or a byte string; nullopt is "not set".
using FieldValue = std::variant<int64_t, Bytes>;

// Writes one field line of a record or cell at indent `indent` on channel `mod_name`.
void PrintObjVar(const std::string& mod_name, const std::string& indent, const std::string& name,
                 const std::optional<FieldValue>& value);

// Common shape of the six fuse field records: named one-byte fields in a fixed order.
class FuseRecord {
 public:
  enum class Kind { Bits, Bytes, Flags };

  const std::string& ClassName() const { return class_name_; }
  const std::vector<std::string>& FieldNames() const { return names_; }
  int64_t Get(const std::string& name) const;
  void Set(const std::string& name, int64_t v);
  int64_t& at(size_t i) { return values_.at(i); }
  int64_t at(size_t i) const { return values_.at(i); }
  size_t ByteLen() const;
  Kind kind() const { return kind_; }

  void Reset();
  Bytes to_bytes() const;
  // Bit and byte records of one byte take the byte's value.
  void from_value(int64_t v);
  // Trim and flag records take bytes; fewer than needed fail at the first missing one.
  void from_bytes(std::span<const uint8_t> data);
  void UpdateIndent(int depth);
  void PrintObjVar(const std::string& name) const;
  void DumpValue() const;

  std::string ModName;
  std::string Indent;
  int IndDepth = 0;

 protected:
  FuseRecord(std::string class_name, std::vector<std::string> names, Kind kind, std::string mod_name);

 private:
  friend constexpr auto RecordMembers(const FuseRecord*);
  size_t index_of(const std::string& name) const;
  std::string class_name_;
  std::vector<std::string> names_;
  Kind kind_;
  std::vector<int64_t> values_;
};
// The field values are the host's attributes by their names (the binding's
// own); the names and the kind are the record's.
constexpr auto RecordMembers(const FuseRecord*) {
  using C = FuseRecord;
  return support::Members{RECORD_MEMBER(C, ModName),
                          RECORD_MEMBER(C, Indent),
                          RECORD_MEMBER(C, IndDepth),
                          RECORD_MEMBER(C, class_name_, support::unbound),
                          RECORD_MEMBER(C, names_, support::unbound),
                          RECORD_MEMBER(C, kind_, support::unbound),
                          RECORD_MEMBER(C, values_, support::bound_apart)};
}
static_assert(support::ListsEveryMember<FuseRecord>());

struct CtrlFlagsClass : FuseRecord {
  explicit CtrlFlagsClass(const std::string& mod_name);
};
struct CtrlBurnDisClass : FuseRecord {
  explicit CtrlBurnDisClass(const std::string& mod_name);
};
struct HwTrimClass : FuseRecord {
  explicit HwTrimClass(const std::string& mod_name);
};
struct HwDCXOClass : FuseRecord {
  explicit HwDCXOClass(const std::string& mod_name);
};
struct HwPlatBitsClass : FuseRecord {
  explicit HwPlatBitsClass(const std::string& mod_name);
};
struct EFuseBurnExist : FuseRecord {
  explicit EFuseBurnExist(const std::string& mod_name);
};

// Request data of the fuse image read: four reserved bytes.
class LPCEFuseReadCell {
 public:
  void Reset() { Reserved = 0; }
  void Assign(int64_t data) { Reserved = data; }
  Bytes to_bytes() const;
  int64_t Reserved = 0;
};
constexpr auto RecordMembers(const LPCEFuseReadCell*) {
  using C = LPCEFuseReadCell;
  return support::Members{RECORD_MEMBER(C, Reserved)};
}
static_assert(support::ListsEveryMember<LPCEFuseReadCell>());

// The fuse image.
class LPCEFuseRWCell {
 public:
  explicit LPCEFuseRWCell(const std::string& parent_mod_name);

  void Reset() {}
  Bytes raw_bytes() const;
  Bytes to_bytes() const;
  void UpdateHash();
  // Decodes without a digest check; short data logs and decodes what is there.
  void from_bytes(std::span<const uint8_t> data);
  void UpdateIndent(int depth);
  void PrintObjVar(const std::string& name) const;
  void DumpValue();

  std::string ModName;
  CtrlFlagsClass tCtrlFlagBits;
  CtrlBurnDisClass tCtrlDisBits;
  HwTrimClass tHwTrim;
  HwDCXOClass tDCXO;
  HwPlatBitsClass tHWPlatBits;
  Bytes aHWPlatSpare;
  Bytes aSwAppSpare;
  Bytes aECDSAPubkey;
  EFuseBurnExist tEFuseBurnExist;
  Bytes HashValue;
  std::string Indent;
  int IndDepth = 0;
};
constexpr auto RecordMembers(const LPCEFuseRWCell*) {
  using C = LPCEFuseRWCell;
  return support::Members{RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, tCtrlFlagBits, support::read_only),
                          RECORD_MEMBER(C, tCtrlDisBits, support::read_only),
                          RECORD_MEMBER(C, tHwTrim, support::read_only),
                          RECORD_MEMBER(C, tDCXO, support::read_only),
                          RECORD_MEMBER(C, tHWPlatBits, support::read_only),
                          RECORD_MEMBER(C, aHWPlatSpare),
                          RECORD_MEMBER(C, aSwAppSpare),
                          RECORD_MEMBER(C, aECDSAPubkey),
                          RECORD_MEMBER(C, tEFuseBurnExist, support::read_only),
                          RECORD_MEMBER(C, HashValue),
                          RECORD_MEMBER(C, Indent),
                          RECORD_MEMBER(C, IndDepth)};
}
static_assert(support::ListsEveryMember<LPCEFuseRWCell>());

// 0 when the digest carried in `data` matches its raw bytes, else CmdParaError.
int CheckEFuseReadRspCell(const std::string& mod_name, std::span<const uint8_t> data);

// Common part of the three raw fuse-bit cells.
class RawFuseBitsCell {
 public:
  virtual ~RawFuseBitsCell() = default;
  void Reset() {}
  void from_bytes(std::span<const uint8_t> data);
  void UpdateIndent(int depth);
  void PrintObjVar(const std::string& name) const;
  void DumpValue();
  const std::string& ClassName() const { return class_name_; }

  std::string ModName;
  std::optional<int64_t> BitPos;
  std::optional<int64_t> BitLen;
  std::optional<Bytes> RawFuseBitsData;
  std::string Indent;
  int IndDepth = 0;

 protected:
  RawFuseBitsCell(std::string class_name, std::string mod_name);
  // BitPos, BitLen and the data area cut or padded to 128 bytes.
  Bytes fixed_area_bytes() const;
  void put_head(support::ByteWriter& w) const;
  virtual std::optional<FieldValue> field(const std::string& name) const;

 private:
  friend constexpr auto RecordMembers(const RawFuseBitsCell*);
  std::string class_name_;
};
constexpr auto RecordMembers(const RawFuseBitsCell*) {
  using C = RawFuseBitsCell;
  return support::Members{RECORD_MEMBER(C, ModName, support::unbound),
                          RECORD_MEMBER(C, BitPos),
                          RECORD_MEMBER(C, BitLen),
                          RECORD_MEMBER(C, RawFuseBitsData),
                          RECORD_MEMBER(C, Indent),
                          RECORD_MEMBER(C, IndDepth),
                          RECORD_MEMBER(C, class_name_, support::unbound)};
}
static_assert(support::ListsEveryMember<RawFuseBitsCell>());

class LPCRawFuseBitsCell_v0_deprecated : public RawFuseBitsCell {
 public:
  explicit LPCRawFuseBitsCell_v0_deprecated(const std::string& mod_name);
  void Assign(int64_t bit_pos, int64_t bit_len, Bytes data);
  Bytes to_bytes() const { return fixed_area_bytes(); }
};

class LPCRawFuseBitsRdCell : public RawFuseBitsCell {
 public:
  explicit LPCRawFuseBitsRdCell(const std::string& mod_name);
  void Assign(int64_t bit_pos, int64_t bit_len, Bytes data);
  Bytes to_bytes() const { return fixed_area_bytes(); }
};

class LPCRawFuseBitsWrCell : public RawFuseBitsCell {
 public:
  explicit LPCRawFuseBitsWrCell(const std::string& mod_name);
  void Assign(int64_t bit_pos, int64_t bit_len, Bytes data, int64_t crc);
  Bytes to_bytes() const;
  std::optional<int64_t> Crc;

 protected:
  std::optional<FieldValue> field(const std::string& name) const override;
};
constexpr auto RecordMembers(const LPCRawFuseBitsWrCell*) {
  using C = LPCRawFuseBitsWrCell;
  return support::Members{RECORD_MEMBER(C, Crc)};
}
static_assert(support::ListsEveryMember<LPCRawFuseBitsWrCell, RawFuseBitsCell>());

}  // namespace dravic
