#pragma once
// Fuse map model: a chip model's fuse map read from its JSON file, and named
// fuse values turned into a burning map of byte positions and byte values.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/bytes.h"
#include "support/json.h"
#include "support/member_list.h"

namespace pellamy {

using support::Bytes;

inline const std::string ModName = "FuseMod";
inline const std::string CONST_FIELD_TP_NORM_STR = "norm";
inline const std::string CONST_FIELD_TP_REPEAT_STR = "repeat";
// Byte positions a fuse map may name: the raw part of the fuse image (its
// digest is computed, never burned).
inline constexpr int64_t FuseRawByteLen = 116;

// A key check's answer: (0, base name) or (ParameterError, "").
using KeyCheck = std::pair<int64_t, std::string>;
// A converted value: the integer of a "bool" field, the bytes of a "bytes" field.
using FuseValue = std::variant<int64_t, Bytes>;
// A value of a type the name/value routes take no value of, by its type's name.
struct OtherType {
  std::string name;
};
// A fuse value as the caller gave it to the name/value routes: none, a text,
// an integer (not a bool), or a value of another type.
using FuseArg = std::variant<std::monostate, std::string, int64_t, OtherType>;

std::string GetPyExeScriptDir();
std::string GetDefaultChipSetsDir();
KeyCheck ChkConvClusterBaseKey(const std::string& cluster_name);
// "norm", "repeat", or "" for the empty key.
std::string GetKeyNormOrRptTp(const std::string& key_name_str);
KeyCheck ChkConvRptTpKey(const std::string& key_name_str);

// Entries kept in insertion order, looked up by key.
template <class K, class V>
class OrderedMap {
 public:
  const V* find(const K& k) const {
    for (const auto& e : items_)
      if (e.first == k) return &e.second;
    return nullptr;
  }
  V* find(const K& k) {
    for (auto& e : items_)
      if (e.first == k) return &e.second;
    return nullptr;
  }
  bool contains(const K& k) const { return find(k) != nullptr; }
  // Adds at the end or replaces in place.
  void put(const K& k, V v) {
    if (V* cur = find(k)) *cur = std::move(v);
    else items_.emplace_back(k, std::move(v));
  }
  const std::vector<std::pair<K, V>>& items() const { return items_; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<std::pair<K, V>> items_;
};

class FuseField {
 public:
  void SetFiledFuseName(const std::string& name) { field_efuse_name = name; }
  void SetFieldTpNorm() { field_type_str = CONST_FIELD_TP_NORM_STR; }
  void SetFieldTpRepeat() { field_type_str = CONST_FIELD_TP_REPEAT_STR; }
  void SetClusterOwnerNm(const std::string& name) { cluster_owner_name = name; }
  const std::string& GetClusterOwnerNm() const { return cluster_owner_name; }
  const std::string& GetFieldType() const { return field_type_str; }
  int64_t ChkFieldTpFuseNmMatch(const std::string& casted_efuse_name) const;
  // A missing value (the host's None) fails the conversion.
  std::pair<int64_t, std::optional<FuseValue>> ChkConvertValArg(const std::optional<std::string>& efuse_val_str) const;
  int64_t GetValMatchBoolType() const { return val_type == "bool" ? 1 : 0; }
  int64_t GetValMatchBytesType() const { return val_type == "bytes" ? 1 : 0; }
  int64_t GetAbsBitPos() const { return bit_abs_pos; }
  int64_t GetBitsLen() const { return bit_len; }

  std::string field_type_str;
  std::string field_efuse_name;
  std::string cluster_owner_name;
  int64_t byte_loc = 0;
  int64_t bit_in_byte = 0;
  int64_t bit_len = 0;
  int64_t bit_abs_pos = 0;
  std::string val_type;
  // The map's description, as its JSON text.
  std::string desc;
};
constexpr auto RecordMembers(const FuseField*) {
  using C = FuseField;
  return support::Members{
      RECORD_MEMBER(C, field_type_str), RECORD_MEMBER(C, field_efuse_name), RECORD_MEMBER(C, cluster_owner_name),
      RECORD_MEMBER(C, byte_loc),       RECORD_MEMBER(C, bit_in_byte),      RECORD_MEMBER(C, bit_len),
      RECORD_MEMBER(C, bit_abs_pos),    RECORD_MEMBER(C, val_type),         RECORD_MEMBER(C, desc)};
}
static_assert(support::ListsEveryMember<FuseField>());

class ClusterItem {
 public:
  void SetClusterName(const std::string& name) { cluster_name = name; }
  const std::string& GetClusterFieldTp() const { return cluster_field_type_str; }
  void SetClusterFieldTpRepeat() { cluster_field_type_str = CONST_FIELD_TP_REPEAT_STR; }
  void SetClusterFieldCnt(int64_t cnt) { cluster_field_cnt = cnt; }
  void SetClusterFieldList(std::vector<std::string> list) { cluster_field_list = std::move(list); }
  const std::vector<std::string>& GetClusterFieldList() const { return cluster_field_list; }

  std::string cluster_name;
  std::string cluster_field_type_str;
  int64_t cluster_field_cnt = 0;
  std::vector<std::string> cluster_field_list;
};
constexpr auto RecordMembers(const ClusterItem*) {
  using C = ClusterItem;
  return support::Members{RECORD_MEMBER(C, cluster_name), RECORD_MEMBER(C, cluster_field_type_str),
                          RECORD_MEMBER(C, cluster_field_cnt), RECORD_MEMBER(C, cluster_field_list)};
}
static_assert(support::ListsEveryMember<ClusterItem>());

class FuseTgtBurningInfo {
 public:
  using Dict = OrderedMap<int64_t, int64_t>;
  // bit_val must be an integer (not a bool: none) of 0 or 1.
  int64_t AddBurnBit(int64_t bit_abs_pos, std::optional<int64_t> bit_val);
  // bytes_val must be a byte string (none for any other value) of
  // bit_len / 8 bytes; every byte position is tested before any is written.
  int64_t AddBurnBytes(int64_t bit_abs_pos, int64_t bit_len, const std::optional<Bytes>& bytes_val);
  int64_t GetBitNeedBurn(int64_t bit_abs_pos) const;
  const Dict& GetBurningDict() const { return burning_dict; }

  Dict burning_dict;
};
// The host reads the burning map as a read-only dict.
constexpr auto RecordMembers(const FuseTgtBurningInfo*) {
  using C = FuseTgtBurningInfo;
  return support::Members{RECORD_MEMBER(C, burning_dict, support::bound_apart)};
}
static_assert(support::ListsEveryMember<FuseTgtBurningInfo>());

using FieldPtr = std::shared_ptr<FuseField>;
using ClusterPtr = std::shared_ptr<ClusterItem>;
using FieldMap = OrderedMap<std::string, FieldPtr>;
using ClusterMap = OrderedMap<std::string, ClusterPtr>;

class ChipFuseMod {
 public:
  explicit ChipFuseMod(std::string chip_name);

  int64_t TstDisJointPubKSet(const std::vector<int64_t>& test_set) const;
  int64_t GetSecDldEnNeedBurn() const;

  int64_t LoadClusterItem(const std::string& cur_cluster_name, support::JsonView body);
  int64_t LoadFieldItemCmn(const std::string& kname, support::JsonView body, FieldPtr& out) const;
  int64_t LoadRptTpFieldItem(const std::string& kname, support::JsonView body);
  int64_t LoadNormTpFieldItem(const std::string& kname, support::JsonView body);
  int64_t LoadFieldItem(const std::string& kname, support::JsonView body);
  int64_t BindClusterRptField();
  // Loads into copies of the maps and keeps them only when the whole file
  // loaded and bound.
  int64_t LoadFuseEqpmt();

  void show_burn_dict() const {}
  // A value is a text, or none (refused by the conversion); another type
  // raises TypeError on the field routes.
  int64_t PutFieldNV2BurnTgt(const FuseField& field_item, const std::string& casted_efuse_name,
                             const FuseArg& efuse_val_str);
  const FuseTgtBurningInfo::Dict& GetBurnTgtDict() const;
  int64_t PutNormNVPair(const std::string& efuse_name, const FuseArg& efuse_val_str);
  int64_t PutRptNVPair(const std::string& efuse_name_rpt, const FuseArg& efuse_val_str);
  // A cluster value goes into every member or into none.
  int64_t PutClusterRptTpNVPair(const std::string& efuse_cluster_def_name, const FuseArg& efuse_val_str);
  int64_t PutClusterNVPair(const std::string& efuse_cluster_def_name, const FuseArg& efuse_val_str);
  int64_t PutOneFuseNVPair(const std::string& efuse_name, const FuseArg& efuse_val_str);

  const std::string chip_name;
  FieldMap norm_efuse_def_dict;
  FieldMap repeat_efuse_def_dict;
  ClusterMap cluster_efuse_def_dict;
  FuseTgtBurningInfo tBurningTgt;
  const std::set<int64_t> tPubKeySet;

 private:
  int64_t LoadDocument(const std::string& path);
  int64_t LoadItems(support::JsonView efuse);
};
// The host reads the definition maps as dicts of their records.
constexpr auto RecordMembers(const ChipFuseMod*) {
  using C = ChipFuseMod;
  return support::Members{RECORD_MEMBER(C, chip_name),
                          RECORD_MEMBER(C, norm_efuse_def_dict, support::bound_apart),
                          RECORD_MEMBER(C, repeat_efuse_def_dict, support::bound_apart),
                          RECORD_MEMBER(C, cluster_efuse_def_dict, support::bound_apart),
                          RECORD_MEMBER(C, tBurningTgt, support::read_only),
                          RECORD_MEMBER(C, tPubKeySet)};
}
static_assert(support::ListsEveryMember<ChipFuseMod>());

}  // namespace pellamy
