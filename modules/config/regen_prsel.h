#pragma once
// Product selection into a parsed configuration: the run record, the base
// file's change check, path conversion, the overwrite file, the clearing of
// old sections, the copy of the product's base file and its storage item.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args/args.h"
#include "product/halvery.h"
#include "support/ini.h"
#include "config/record_names.h"
#include "support/member_list.h"

namespace quillet {

using support::IniDocument;

// One product-selection run.
class SelGenBaseCfgPara {
 public:
  SelGenBaseCfgPara(std::string selected_product, int64_t select_product_changed, int64_t select_uart_or_usb);
  std::string selected_product;
  int64_t select_product_changed = 0;
  int64_t select_uart_or_usb = 0;
  int64_t xpk_prmgrcfg_changed = 0;
  std::string selected_xpk_ovwrcfg_ini_path;
  int64_t carg_pkg_sync_mode = 0;

  void SetXPKPrMgrCfgChg(int64_t v) { xpk_prmgrcfg_changed = v; }
  int64_t GetXPKPrMgrCfgChg() const { return xpk_prmgrcfg_changed; }
  void SetXPKOvwrCfgPath(const std::string& p) { selected_xpk_ovwrcfg_ini_path = p; }
  const std::string& GetXPKOvwrCfgPath() const { return selected_xpk_ovwrcfg_ini_path; }
  int64_t GetCargSyncMode() const { return carg_pkg_sync_mode; }
  void SetCargSyncMode(int64_t v) { carg_pkg_sync_mode = v; }
};

constexpr auto RecordMembers(const SelGenBaseCfgPara*) {
  using C = SelGenBaseCfgPara;
  return support::Members{RECORD_MEMBER(C, selected_product),
                          RECORD_MEMBER(C, select_product_changed),
                          RECORD_MEMBER(C, select_uart_or_usb),
                          RECORD_MEMBER(C, xpk_prmgrcfg_changed),
                          RECORD_MEMBER(C, selected_xpk_ovwrcfg_ini_path),
                          RECORD_MEMBER(C, carg_pkg_sync_mode)};
}
static_assert(support::ListsEveryMember<SelGenBaseCfgPara>());

// Lower-case hex SHA-256 of a file; empty when nothing exists there. A path
// that exists but cannot be read raises OSError.
std::string CfgFileDigestHex(const std::string& path);

// Why the file at `abspath` cannot serve as a product's base configuration
// file: it cannot be read or parsed, lends DEFAULT items, or holds no
// section besides package_info (config.ini rewritten from it would lose
// its lines and images). Nullopt when it can.
std::optional<std::string> BaseCfgFileUnusable(const std::string& abspath);

// Why the product `prod` (named `product`) cannot be loaded over its base
// file `base` where the product's storages replace config.ini's: the base
// file burns its CP system image, which the product places on no flash.
// Nullopt when it can.
std::optional<std::string> ProductUnfitForBase(const halvery::ProductClass& prod, const std::string& product,
                                               const std::string& base);

// 1 when the base file counts as changed since the recorded copy, else 0.
int64_t PrSelChkBsIniCfgChg(const Configuration& args, const IniDocument& cf, const std::string& select_base_inicfg_cur);

// Section name -> item names, in first-insertion order.
using SectKeyMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

class BaseIniPathConvPara {
 public:
  explicit BaseIniPathConvPara(std::string base_cfg_abspath);
  std::string base_cfg_abspath;
  std::string path_convert_filter2_starts = "pathconv";
  int64_t path_convert_cfg_avail_val = 0;
  SectKeyMap pathconv_to_file_basedir_pairs_dict;
  SectKeyMap pathconv_to_tool_basedir_pairs_dict;
  std::string pathconv_result_val;

  int64_t ParsePathConvCfg(const IniDocument& basecf);
  int64_t ChkCfgKeyForPathConv(const std::string& section, const std::string& key) const;
  int64_t DoConvPath(const IniDocument& basecf, const std::string& section, const std::string& key);
  std::vector<std::string> ConvKeyStrs2List(const std::string& sectkeys_str) const;
  static int64_t MatchOneInSectKeyList(const std::string& keyval, const std::vector<std::string>& sectkeylist);
  std::string GetBaseIniBsAbsFile(const std::string& fname) const;

 private:
  int64_t parse_pairs(const IniDocument& basecf, const char* item, const char* which, SectKeyMap& out);
};

// The host reads the conversion's state; the pairs as a dict of lists made
// at each read, by the binding.
constexpr auto RecordMembers(const BaseIniPathConvPara*) {
  using C = BaseIniPathConvPara;
  return support::Members{RECORD_MEMBER(C, base_cfg_abspath, support::read_only),
                          RECORD_MEMBER(C, path_convert_filter2_starts, support::read_only),
                          RECORD_MEMBER(C, path_convert_cfg_avail_val, support::read_only),
                          RECORD_MEMBER(C, pathconv_to_file_basedir_pairs_dict, support::bound_apart),
                          RECORD_MEMBER(C, pathconv_to_tool_basedir_pairs_dict, support::bound_apart),
                          RECORD_MEMBER(C, pathconv_result_val, support::read_only)};
}
static_assert(support::ListsEveryMember<BaseIniPathConvPara>());

class OvwrBaseIniPara {
 public:
  OvwrBaseIniPara(int64_t cfg_ovwr_en_val, std::string cfg_ovwr_baseini_abspath);
  int64_t cfg_ovwr_inst_rdy = 0;
  std::string cfg_ovwr_baseini_abspath;
  std::shared_ptr<IniDocument> ovwr_basecf;

  void ProcOvwrItems(const Request& args, IniDocument& cf) const;
};

constexpr auto RecordMembers(const OvwrBaseIniPara*) {
  using C = OvwrBaseIniPara;
  return support::Members{RECORD_MEMBER(C, cfg_ovwr_inst_rdy, support::read_only),
                          RECORD_MEMBER(C, cfg_ovwr_baseini_abspath, support::read_only),
                          RECORD_MEMBER(C, ovwr_basecf, support::read_only)};
}
static_assert(support::ListsEveryMember<OvwrBaseIniPara>());

int64_t PrSelGenClearFlexs(const Request& args, IniDocument& cf, const std::vector<std::string>& reserved_flex_section_list);
int64_t PrSelGenClrCmnSects(const Request& args, IniDocument& cf, const std::vector<std::string>& old_data_cmn_sections_rmv);
int64_t PrSelGenFrBaseCfg(Args& args, IniDocument& cf, const SelGenBaseCfgPara& tSelGenBaseCfgPara);
int64_t PrSelGenFrPrMgr(Args& args, IniDocument& cf, const SelGenBaseCfgPara& tSelGenBaseCfgPara);
int64_t PrSelGenStorageCfg(Args& args, IniDocument& cf, const SelGenBaseCfgPara& tSelGenBaseCfgPara);

// Items a package's files never set: program paths.
bool PrSelProgramPathItem(const std::string& section, const std::string& key);

}  // namespace quillet

namespace quillet {
// The package's storage items of the run's record into cf.
int64_t RegenStorageCfg(Args& args, IniDocument& cf);
}  // namespace quillet

namespace quillet {
// The configuration's own item values kept beside the regenerated ones as
// "fwdbackuped_" items, and copied back.
int64_t RegenFwdBkupItem(IniDocument& cf, const std::string& section_x, const std::string& org_key_x);
int64_t RegenFwdBkupRES(Args& args, IniDocument& cf);
int64_t RegenFwdBkupCfg(Args& args, IniDocument& cf);
int64_t RegenFwdPreDefCfg(Args& args, IniDocument& cf);
int64_t BwdRestoreBkupItem(IniDocument& cf, const std::string& section_x, const std::string& backup_key_x);
int64_t BwdRestoreRES(Args& args, IniDocument& cf);
int64_t BwdGenResCfg(Args& args, IniDocument& cf);
// Four fixed package flexible image sections written into the top
// configuration file, the old file kept as "<name>.org.back".
int64_t FwdGenCfgDemoTest(Configuration& args);
}  // namespace quillet
