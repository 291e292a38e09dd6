#pragma once
// The configuration records: one per section of config.ini (or per repeated
// item), filled by the loaders and copied into a line's parameter record.
// A field no loader has filled yet is an empty optional.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args/record_values.h"
#include "args/stor_res.h"
#include "args/args_cfg_fields.h"
#include "args/trans_para.h"
#include "support/host_containers.h"

namespace quillet {

// Section "config": serial settings and port filters.
class Tconfig {
 public:
  ARGS_CONFIG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
  support::RecordList<USBHwidClass> embedusb_hwid_list;
};

// One production line.
class LinePara {
 public:
  std::string port;
  int64_t valid = 0;
  std::optional<int64_t> idx;
  std::string snd_ass_port;
};

class LineConfig {
 public:
  support::RecordList<LinePara> tLineList;
  std::optional<int64_t> linenum;

  void Reset() { tLineList.clear(); }
  void AddLine(const LinePara& tLinePara) { tLineList.push_back(tLinePara); }
  int64_t IsPortExist(const std::string& portname) const;
  int64_t IsSndAssPortExist(const std::string& portname) const;
};

// Product sub-selection keys of section "package_info".
class SubSelInfo {
 public:
  int64_t select_product_support = 0;
  std::string selected_product;
  std::string selected_base_inicfg_type;
  std::string selected_base_inicfg_rec;
  std::string selected_xpk_prmgrcfg_rec;
  int64_t select_product_finded = 0;
  std::string old_package_defined_product;
  int64_t select_ovwr_storcfg = 1;
  int64_t selected_regen_sub_targedir = 1;
  std::string selected_regen_subdir_postfix = "_images";
  int64_t select_xpk_ovwrcfg_explicit = 0;
  std::string select_xpk_ovwrcfg_path;

  void reset() { *this = SubSelInfo(); }
};

// Section "package_info": package use and the packer's command line.
class PackageInfo {
 public:
  PackageInfo() { load_default(); }

  ARGS_PACKAGE_INFO_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
  std::string pkg_bins_regen_targetdir;
  std::string arg_extract_opt;
  std::string arg_pkg_path_opt;
  std::string arg_info_path_opt;
  std::string arg_extract_dir_opt;
  SubSelInfo selinfo;
  std::optional<std::string> support_products_list;

  // Every field but support_products_list to its default, selinfo a new record.
  void load_default();
  void reset() { load_default(); }
  int64_t StoreAndTestRegenedV(const std::string& regened_state);
  int64_t valid_exe() const;
  int64_t valid_pkg() const;
};

// Section "security".
class TSecurity {
 public:
  ARGS_SECURITY_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
};

// Section "agentboot".
class TAgimg {
 public:
  ARGS_AGIMG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
};

// Section "bootloader".
class TBlimg {
 public:
  ARGS_BLIMG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
};

// Section "bootld2".
class TBl2img {
 public:
  ARGS_BL2IMG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)

  // Paths to the empty text, blskip unset (the loader sets it next), flags 0;
  // burnaddr kept.
  void reset();
};

// Section "system".
class TSysimg {
 public:
  ARGS_SYSIMG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
};

// Section "cp_system".
class TCPSysimg {
 public:
  ARGS_CP_SYSIMG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
};

// Section "storage_cfg": the storage layout.
class StorageCfg {
 public:
  ARGS_STORAGE_CFG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
  support::RecordMap<sallow::StorResClass> ext_stor_dict;
  int64_t stor_cfg_result = 0;
  int64_t stor_cfg_src = tessary::StorFrDefCfgVal;
  int64_t ap_flash_base_addr = 0x800000;

  void reset() { *this = StorageCfg(); }
};

// Section "control": line control, protocol tuning and chip options.
class TControl {
 public:
  ARGS_CONTROL_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
  support::UIntList rom_version_int_append_list;
  support::UIntList bl1ro_version_int_append_list;
  std::string auto_terminate_list;
  int64_t automode_not_support = 0;
  std::string assist_second_port_cmd;
  int64_t pr_runtime_ctrl_en = 0;
  int64_t chip_ctl_para_en = 0;
  int64_t board_ctl_para_en = 0;
  int64_t verify_flash_size_need = 0;
  int64_t io_vol_18_or_33 = 0;
  int64_t ext_flash_freq_seq = 0;
  int64_t ext_flash_pwrctl_need = 0;
  int64_t ext_flash_pwrctl_gpio = 0;
  int64_t ext_flash_pctlgpio_lvl = 1;
  int64_t ext_flash_pwrctl_dly = 0;
  int64_t atom_burn_prot_bl1skip_corrupt = 0;
  int64_t atom_burn_protect_mode = 0;
  int64_t breqi_trimdump_test_mode = 0;
};

// The storage constants read before the main load.
class TPreLoadPara {
 public:
  int64_t ap_flash_size = 0x400000;
  int64_t cp_flash_size = 0x100000;
  int64_t cp_flash_base_addr = 0x8800000;
};

// An appended resident image.
class TResidentImg {
 public:
  std::string resimg_name;
  std::optional<std::string> filepath;
  int64_t burnaddr = 0;
  int64_t loadskip = 0;
  int64_t appended_resident_idx = -1;
  std::string opt_storage_type_str;
  std::string bindtype;

  int64_t valid() const;
};

// A flexible image; its file fixed or chosen by chip id.
class TFleximg {
 public:
  TFleximg() { ClrAllChoiceInfo(); }

  std::string flexname = "flexfile0";
  std::optional<std::string> filepath;
  int64_t burnaddr = 0;
  std::string opt_storage_type_str;
  std::string bindtype;
  int64_t file_optional_or_forced = 0;
  int64_t lost_but_forced_valid = 0;
  int64_t choose_path_by_chipid = 0;
  // (chip id, choice file) pairs in configuration order.
  support::TextPairList flx_choice_item_list;
  int64_t choice_universal_data_size = 0;
  std::string select_chipid_mode;
  int64_t chocflx_lost_but_frc_valid = 0;
  int64_t flxchoc_allow_getattr_dbg = 0;

  int64_t IsOptStorTypeForCP() const;
  int64_t IsOptStorTypeForAP() const;
  int64_t chk_valid_for_flxchoc() const;
  int64_t valid() const;
  int64_t ChkLostButForceValid() const { return lost_but_forced_valid; }
  void SetLostButForceValid();
  int64_t ChkFlxChocLostButFrcValid() const { return chocflx_lost_but_frc_valid; }
  void SetFlxChocLostButFrcValid() { chocflx_lost_but_frc_valid = 1; }
  int64_t ChkFlxChoosePathByCidOn() const { return choose_path_by_chipid; }
  void ClrAllChoiceInfo();
};

// A package flexible image.
class TPkgFlximg {
 public:
  std::string flexname = "PkgFlx0";
  std::optional<std::string> filepath;
  int64_t burnaddr = 0;
  std::string opt_storage_type_str;
  std::string bindtype;

  int64_t valid() const;
};

}  // namespace quillet
