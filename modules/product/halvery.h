#pragma once
// Product frames: the products of a product-manager file with their storages,
// base configuration files and specific images, the file-wide further
// security switches, the loader of the file, and the two process-wide frames
// (the local installation's and a package's).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/sallow.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/member_list.h"

namespace args {
struct Args;
}
namespace ventry {
class LogMgr;
}

namespace halvery {

inline constexpr char ModName[] = "Halvery";

// The module's logger, with the channel ModName registered.
ventry::LogMgr& tLogMgr();

// The directory of the module library: the tool directory.
std::string GetPyExeScriptDir();
// fname empty stays empty, an absolute one in native form; any other is
// joined to the tool directory and normalised.
std::string GetDefaultAbsFile(const std::string& fname);
// The same against the directory part of prmgrcfg_file, taken as passed.
std::string GetPrMgrBsAbsFile(const std::string& prmgrcfg_file, const std::string& fname);
// Raw SHA-256 of the file, or empty when it is missing or unreadable.
support::Bytes GetCmnFileCfgDigest(const std::string& cfgfile);

// An insertion-ordered map from names to shared records.
template <class T>
class NamedMap {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<T>>;

  std::shared_ptr<T> find(const std::string& name) const {
    for (const auto& e : entries_)
      if (e.first == name) return e.second;
    return nullptr;
  }
  bool contains(const std::string& name) const { return find(name) != nullptr; }
  // Appends; the caller has checked that the name is new.
  void add(const std::string& name, std::shared_ptr<T> value) { entries_.emplace_back(name, std::move(value)); }
  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The same names in the same order, with records of the same value.
  friend bool operator==(const NamedMap& a, const NamedMap& b) {
    if (a.entries_.size() != b.entries_.size()) return false;
    for (size_t i = 0; i < a.entries_.size(); ++i) {
      const Entry &x = a.entries_[i], &y = b.entries_[i];
      if (x.first != y.first || !(x.second == y.second || (x.second && y.second && *x.second == *y.second)))
        return false;
    }
    return true;
  }

  // Copies every record, so that nothing is shared with the source.
  NamedMap deep_copy() const {
    NamedMap out;
    for (const auto& e : entries_) out.add(e.first, std::make_shared<T>(*e.second));
    return out;
  }

 private:
  std::vector<Entry> entries_;
};

using StorageDict = NamedMap<args::StorResClass>;

class BaseIniCfgClass {
 public:
  std::string base_config_file_path;

  const std::string& GetCfgFilePath() const { return base_config_file_path; }
  bool operator==(const BaseIniCfgClass&) const = default;
};
constexpr auto RecordMembers(const BaseIniCfgClass*) {
  using C = BaseIniCfgClass;
  return support::Members{RECORD_MEMBER(C, base_config_file_path)};
}
static_assert(support::ListsEveryMember<BaseIniCfgClass>());

class SpecificClass {
 public:
  std::string ap_flash_spec_images;
  std::string cp_flash_spec_images;
  std::string format_path_val;

  const std::string& GetApSpecImg() const { return ap_flash_spec_images; }
  const std::string& GetCpSpecImg() const { return cp_flash_spec_images; }
  const std::string& GetFmtPath() const { return format_path_val; }
  bool operator==(const SpecificClass&) const = default;
};
constexpr auto RecordMembers(const SpecificClass*) {
  using C = SpecificClass;
  return support::Members{RECORD_MEMBER(C, ap_flash_spec_images), RECORD_MEMBER(C, cp_flash_spec_images),
                          RECORD_MEMBER(C, format_path_val)};
}
static_assert(support::ListsEveryMember<SpecificClass>());

class ProductClass {
 public:
  std::string prmgrcfg_file;
  std::string name;
  StorageDict storage_dict;
  std::vector<std::string> file_basedir_keys_list;
  BaseIniCfgClass tBaseUartIniCfg;
  BaseIniCfgClass tBaseUsbIniCfg;
  SpecificClass specific_info;
  std::string ap_stor_alias_key = "AP";
  std::string cp_stor_alias_key = "CP";

  ProductClass() = default;
  // Copies are deep: the storage records are copied too.
  ProductClass(const ProductClass& other);
  ProductClass& operator=(const ProductClass& other);
  ProductClass(ProductClass&&) = default;
  ProductClass& operator=(ProductClass&&) = default;
  bool operator==(const ProductClass&) const = default;

  // Stores the path made absolute against the working directory and normalised.
  void SetPrMgrCfgFile(const std::string& path);
  const std::string& GetPrMgrCfgFile() const { return prmgrcfg_file; }
  // The storage of a type text ("ap_flash", "cp_flash") through the alias
  // keys, else the storage of that name; null when there is none.
  std::shared_ptr<args::StorResClass> GetOptStor(const std::string& select_stor) const;
  // Every storage but the AP and CP ones, in order; the records are the product's own.
  StorageDict GetExtStorDict() const;
  const std::string& GetApSpecImg() const { return specific_info.GetApSpecImg(); }
  const std::string& GetCpSpecImg() const { return specific_info.GetCpSpecImg(); }
  const std::string& GetFmtPath() const { return specific_info.GetFmtPath(); }
  const std::string& GetBaseUartCfgPath() const { return tBaseUartIniCfg.GetCfgFilePath(); }
  const std::string& GetBaseUsbCfgPath() const { return tBaseUsbIniCfg.GetCfgFilePath(); }
};
// The host reads the storages as a dict of its own.
constexpr auto RecordMembers(const ProductClass*) {
  using C = ProductClass;
  return support::Members{RECORD_MEMBER(C, prmgrcfg_file),
                          RECORD_MEMBER(C, name),
                          RECORD_MEMBER(C, storage_dict, support::bound_apart),
                          RECORD_MEMBER(C, file_basedir_keys_list),
                          RECORD_MEMBER(C, tBaseUartIniCfg),
                          RECORD_MEMBER(C, tBaseUsbIniCfg),
                          RECORD_MEMBER(C, specific_info),
                          RECORD_MEMBER(C, ap_stor_alias_key),
                          RECORD_MEMBER(C, cp_stor_alias_key)};
}
static_assert(support::ListsEveryMember<ProductClass>());

class FurtherSecCfg {
 public:
  int64_t breq_ag_secdld_verirfy_en = 0;
  int64_t pre_sec_verify_en = 0;

  int64_t GetPreSecVerifyEn() const { return pre_sec_verify_en; }
  int64_t GetBREQIAsdvEn() const { return breq_ag_secdld_verirfy_en; }
  bool operator==(const FurtherSecCfg&) const = default;
};
constexpr auto RecordMembers(const FurtherSecCfg*) {
  using C = FurtherSecCfg;
  return support::Members{RECORD_MEMBER(C, breq_ag_secdld_verirfy_en), RECORD_MEMBER(C, pre_sec_verify_en)};
}
static_assert(support::ListsEveryMember<FurtherSecCfg>());

using ProductDict = NamedMap<ProductClass>;

class HalveryClass {
 public:
  ProductDict product_dict;
  std::string ModName = halvery::ModName;
  int64_t LoadStat = 0;
  std::shared_ptr<FurtherSecCfg> tFurtherSecCfg = std::make_shared<FurtherSecCfg>();
  std::string prmgrcfg_file;
  support::Bytes prmgrcfg_digest;
  int64_t prmgrcfg_size = -1;

  HalveryClass() = default;
  // Copies are deep: products, their records and the switches are copied.
  HalveryClass(const HalveryClass& other);
  HalveryClass& operator=(const HalveryClass& other);
  HalveryClass(HalveryClass&&) = default;
  HalveryClass& operator=(HalveryClass&&) = default;
  // The same products, switches and file facts (what a copy carries).
  bool operator==(const HalveryClass& other) const;

  // Back to the constructed state but for ModName; old records are dropped, not cleared.
  void reset();
  int64_t GetLoadStat() const { return LoadStat; }
  void SetLoadStat(int64_t stat) { LoadStat = stat; }
  void SetPrMgrCfgDigest(const support::Bytes& digest) { prmgrcfg_digest = digest; }
  const support::Bytes& GetPrMgrCfgDigest() const { return prmgrcfg_digest; }
  void ClrPrMgrCfgDigest() { prmgrcfg_digest.clear(); }
  void SetPrMgrCfgFile(const std::string& path);
  void UpdPrMgrCfgFileSz();
  const std::string& GetPrMgrCfgFile() const { return prmgrcfg_file; }
  FurtherSecCfg& GetFurtherSecCfg() const { return *tFurtherSecCfg; }
  // 1 unless path is the recorded file, present, with the recorded size.
  int64_t ChkPrMgrCfgFileChg(const std::string& path) const;
  void ProductDictReset() { product_dict = ProductDict(); }
  // 0 when the base INI file exists, else ParameterError after an error line.
  int64_t LoadBaseIniCfg(BaseIniCfgClass& tBaseIniCfg) const;

  // The loader. A file that comes from a package (from_package) has every
  // relative path taken against its own folder, and a path outside that
  // folder refused.
  int64_t LoadSpecificItem(support::JsonView specific_item, SpecificClass& tSpecific, const ProductClass& tProduct);
  int64_t LoadStorageItem(support::JsonView storage_item, args::StorResClass& tStorage);
  int64_t LoadProdItem(support::JsonView prod_item, ProductClass& tProduct);
  std::shared_ptr<ProductClass> GetSelProd(const std::string& select_product) const {
    return product_dict.find(select_product);
  }
  int64_t LoadFurtherSecCfg(support::JsonView jsonfile);
  // Reads args.prmgrcfg_path_para.
  int64_t LoadPrMgrCfg(const args::Configuration& args, bool from_package = false);
  // The same with the record's path, none when the record has no such attribute.
  int64_t LoadPrMgrCfgAt(const std::optional<std::string>& prmgrcfg_path_para, bool from_package = false);

 private:
  // A product's file member made absolute; none (logged) for a package path
  // outside the package folder.
  std::optional<std::string> ProdFilePath(const std::string& key, const std::string& value, const ProductClass& tProduct) const;
  bool from_package_ = false;
  friend constexpr auto RecordMembers(const HalveryClass*);
};
// The host reads the products as a dict of its own.
constexpr auto RecordMembers(const HalveryClass*) {
  using C = HalveryClass;
  return support::Members{support::TakeAs::read,
                          RECORD_MEMBER(C, product_dict, support::bound_apart),
                          RECORD_MEMBER(C, ModName, support::read_only),
                          RECORD_MEMBER(C, LoadStat),
                          RECORD_MEMBER(C, tFurtherSecCfg),
                          RECORD_MEMBER(C, prmgrcfg_file),
                          RECORD_MEMBER(C, prmgrcfg_digest),
                          RECORD_MEMBER(C, prmgrcfg_size),
                          RECORD_MEMBER(C, from_package_, support::unbound)};
}
static_assert(support::ListsEveryMember<HalveryClass>());

// One product-selection request and its answer.
class SelPrFrMSFCallPara {
 public:
  std::shared_ptr<ProductClass> tProductSel;
  std::string selected_product;
  int64_t select_product_finded = 0;
  int64_t select_product_loc_or_xpk = 0;
};
constexpr auto RecordMembers(const SelPrFrMSFCallPara*) {
  using C = SelPrFrMSFCallPara;
  return support::Members{RECORD_MEMBER(C, tProductSel, support::nullable), RECORD_MEMBER(C, selected_product),
                          RECORD_MEMBER(C, select_product_finded), RECORD_MEMBER(C, select_product_loc_or_xpk)};
}
static_assert(support::ListsEveryMember<SelPrFrMSFCallPara>());

// The process-wide frames. Callers serialise the three operations below
// (the configuration loader holds the global lock).
HalveryClass& LocalFrame();
HalveryClass& PackageFrame();

// Loads the local file args.prmgrcfg_path once; args.tHalvery gets a copy.
int64_t LoadPrMgrProc(args::Configuration& args);
// Loads args.xpk_prmgrcfg_path when it changed; args.tXPKPRFrm gets a copy
// (an empty frame when the file does not exist).
int64_t LdXPKPrMgrProc(args::Configuration& args);
// 1 with the product from the package frame, else the local one; 0 when neither has it.
int64_t GetSelProdFrLX(SelPrFrMSFCallPara& tSelPrFrLX, const HalveryClass& tXPKFrm, const HalveryClass& tLocalFrm);

}  // namespace halvery
