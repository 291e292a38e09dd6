/*
 * Holds the loaded settings as plain records with public fields, which loaders fill and other code
 * reads directly. Fields with an initializer are usable at once, while optionals must be tested
 * before they are read, as unset differs from 0 or empty text. Some records can be reset for
 * another load, and what survives a reset differs between them. The image records pair a path with
 * a burn address, and several add a skip value or storage type. Small checks such as `valid`
 * return int64_t, not bool.
 */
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

#include "common/sallow.h"
#include "common/tessary.h"
#include "config/trans_para.h"
#include "support/host_containers.h"

namespace quillet {

// Section "config": serial settings and port filters.
class Tconfig {
 public:
  // The three rates have no default, so code that opens a port must handle the unset case; the
  // filters below start at 0 instead.
  std::optional<int64_t> baud;
  std::optional<int64_t> agbaud;
  std::optional<int64_t> snd_ass_port_baud;
  support::RecordList<USBHwidClass> embedusb_hwid_list;
  int64_t filter_embedusb = 0;
  int64_t filter_externcom = 0;
  support::TextList filter_explicitcom_list;
};

// One production line.
class LinePara {
 public:
  std::string port;
  // Starts at 0, so a new line does not count as valid until something sets it.
  int64_t valid = 0;
  std::optional<int64_t> idx;
  std::string snd_ass_port;
};

// The list and `linenum` are independent: neither adding a line nor Reset updates the number.
class LineConfig {
 public:
  support::RecordList<LinePara> tLineList;
  std::optional<int64_t> linenum;

  // Empties the list only; `linenum` keeps its value, so a reload must set it again itself.
  void Reset() { tLineList.clear(); }
  // Appends without a check for duplicates; a caller that needs unique ports has to ask
  // IsPortExist or IsSndAssPortExist first.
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
  // On by default, like the sub-folder switch below, so a reset turns both back to 1 and not to 0.
  int64_t select_ovwr_storcfg = 1;
  int64_t selected_regen_sub_targedir = 1;
  std::string selected_regen_subdir_postfix = "_images";
  int64_t select_xpk_ovwrcfg_explicit = 0;
  std::string select_xpk_ovwrcfg_path;

  // Assigning a new record brings back every initializer above, so a field added later is covered
  // without a change here.
  void reset() { *this = SubSelInfo(); }
};

// Section "package_info": package use and the packer's command line.
class PackageInfo {
 public:
  // Runs after the field initializers, so where load_default sets a value, that value wins over
  // the one written at the field.
  PackageInfo() { load_default(); }

  int64_t pkgflag = 0;
  int64_t pkg_inicfg_regened_intv = tessary::PkgInitialNoChgStateIntV;
  int64_t backward_cfg_restore_en = 0;
  std::string pkg_bins_regen_targetdir;
  int64_t pkg_drmd_burnaddr_nocompare = 0;
  int64_t pkg_drmd_burnsize_nocheck = 0;
  std::string pkg_extract_exe;
  std::string arg_extract_opt;
  std::string arg_pkg_path_opt;
  std::string arg_pkg_path_val;
  std::string arg_info_path_opt;
  std::string arg_info_path_val;
  support::TextList pkg_extract_para_list;
  std::string arg_extract_dir_opt;
  std::string arg_extract_dir_val;
  SubSelInfo selinfo;
  // Outlives reset, so a reader can still see the list of an earlier load after the other fields
  // went back to their defaults.
  std::optional<std::string> support_products_list;

  // Every field but support_products_list to its default, selinfo a new record.
  void load_default();
  // Goes through load_default, not through assignment of a new record, which would also clear
  // `support_products_list`.
  void reset() { load_default(); }
  int64_t StoreAndTestRegenedV(const std::string& regened_state);
  int64_t valid_exe() const;
  int64_t valid_pkg() const;
};

// Section "security".
class TSecurity {
 public:
  std::optional<int64_t> ghash;
  std::optional<int64_t> gpppkg;
  // Unlike the two optionals above, this reads as 0 when no loader has set it, so it needs no test
  // before use.
  int64_t use_key_union = 0;
  std::optional<std::string> keyfile;
  std::optional<std::string> keyfilebl;
  std::optional<std::string> privkeyfile;
  std::optional<std::string> pubkeyfile;
  std::optional<std::string> privkeyfilebl;
  std::optional<std::string> pubkeyfilebl;
  std::string pemfiletype_str = "encry_pem";
  std::string curve_type = "curve_256";
  int64_t extern_sec_head_used = 0;
  int64_t secure_pubkey_policy = 0;
};

// Section "agentboot".
class TAgimg {
 public:
  std::optional<std::string> ag;
  std::optional<int64_t> agskip;
  std::optional<std::string> aghead;
};

// Section "bootloader".
class TBlimg {
 public:
  std::optional<std::string> bl_sign_rawhd;
  std::optional<std::string> blhead;
  std::optional<std::string> bl;
  std::optional<int64_t> blskip;
  std::optional<int64_t> burnaddr;
};

// Section "bootld2".
class TBl2img {
 public:
  std::optional<std::string> blhead;
  std::optional<std::string> bl;
  std::optional<int64_t> blskip;
  int64_t headaddr_check_flag = 0;
  int64_t bootloader2_support = 0;
  // Keeps its value through reset, so after one it may still hold the address of an earlier load.
  std::optional<int64_t> burnaddr;

  // Paths to the empty text, blskip unset (the loader sets it next), flags 0;
  // burnaddr kept.
  void reset();
};

// Section "system".
class TSysimg {
 public:
  std::optional<std::string> sys_sign_rawhd;
  std::optional<std::string> syshead;
  std::optional<std::string> sys;
  std::optional<int64_t> sysskip;
  std::optional<int64_t> burnaddr;
};

// Section "cp_system".
class TCPSysimg {
 public:
  std::optional<std::string> cp_sys;
  std::optional<int64_t> cp_sysskip;
  int64_t cpsys_support = 0;
  std::optional<int64_t> burnaddr;
};

// Section "storage_cfg": the storage layout.
class StorageCfg {
 public:
  std::string opt_storage_list;
  support::TextList ap_flash_spec_images;
  support::TextList cp_flash_spec_images;
  support::RecordMap<sallow::StorResClass> ext_stor_dict;
  int64_t stor_cfg_result = 0;
  // Starts as the default-configuration source, so a layout nobody has loaded can be told from one
  // that was.
  int64_t stor_cfg_src = tessary::StorFrDefCfgVal;
  std::string format_path;
  // With the size below, the default AP range runs from 0x800000 up to, but not including,
  // 0xC00000.
  int64_t ap_flash_base_addr = 0x800000;
  int64_t ap_flash_size = 0x400000;
  int64_t cp_flash_base_addr = 0x8800000;
  // Zero by default, so the CP range is empty until a size is loaded, although its base address is
  // already set.
  int64_t cp_flash_size = 0;

  // Returns the sizes and base addresses to the defaults above and drops the lists and the
  // dictionary entries, so nothing of an earlier layout is carried over.
  void reset() { *this = StorageCfg(); }
};

// Section "control": line control, protocol tuning and chip options.
class TControl {
 public:
  int64_t reset = 0;
  std::string dtr_logic;
  std::string rts_logic;
  std::optional<std::string> trace;
  int64_t genhead = 0;
  int64_t max_preamble_cnt = 16;
  int64_t msg_waittime = 5;
  int64_t lpc_recover_en = 0;
  int64_t detect = 0;
  int64_t prempt_detect_time = 6;
  int64_t pullup_qspi = 0;
  int64_t remap_dld_addr = 0;
  int64_t dribble_dld_en = 0;
  int64_t bl1_sec_dld_support = 0;
  int64_t forbid_burn_imgbl1 = 0;
  int64_t sec_nego_force_creat_test = 0;
  int64_t sec_dld_blimg_develop_upg_en = 0;
  int64_t rom_version_int = 0;
  int64_t bl1ro_version_int = 0;
  support::UIntList rom_version_int_append_list;
  support::UIntList bl1ro_version_int_append_list;
  std::string auto_terminate_list;
  int64_t automode_not_support = 0;
  std::string assist_second_port_cmd;
  int64_t dld_upg_ctrl_valid = 0;
  // Counted in steps of 100 ms, as the name says: 5 means half a second, and the 10 below one
  // second.
  int64_t dld_upg_connwait_100ms_cnt = 5;
  int64_t dld_upg_ctrlwait_100ms_cnt = 10;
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
  // From here on the fields have no default; a reader must test each one, while those above can be
  // read directly.
  std::optional<std::string> detect_support_tips;
  std::optional<int64_t> premptest;
  std::optional<int64_t> prmptime;
  std::optional<int64_t> trc_ser_int;
  std::optional<std::string> externreset;
  std::optional<std::string> atreset;
  std::optional<int64_t> atbaud;
  std::optional<int64_t> detcnt;
  std::optional<std::string> test_protocol;
};

// The storage constants read before the main load.
class TPreLoadPara {
 public:
  // Same AP size as in StorageCfg, but the CP size below starts at 0x100000 and not at 0, so the
  // two records are not interchangeable before a load.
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
  // -1 lies outside any zero-based index, so an image without a position cannot be mistaken for
  // the first one.
  int64_t appended_resident_idx = -1;
  std::string opt_storage_type_str;
  std::string bindtype;

  int64_t valid() const;
};

// A flexible image; its file fixed or chosen by chip id.
class TFleximg {
 public:
  // The choice fields are set by the same routine that clears them later, so a new record and a
  // cleared one agree on them.
  TFleximg() { ClrAllChoiceInfo(); }

  std::string flexname = "flexfile0";
  std::optional<std::string> filepath;
  int64_t burnaddr = 0;
  std::string opt_storage_type_str;
  std::string bindtype;
  int64_t file_optional_or_forced = 0;
  // Separate from `chocflx_lost_but_frc_valid`: this flag concerns the fixed file, the other one
  // the files chosen by chip id, and each has its own check and setter.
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
  // Only raises the flag; setting it twice has no further effect.
  void SetFlxChocLostButFrcValid() { chocflx_lost_but_frc_valid = 1; }
  int64_t ChkFlxChoosePathByCidOn() const { return choose_path_by_chipid; }
  void ClrAllChoiceInfo();
};

// A package flexible image.
class TPkgFlximg {
 public:
  // The default name is the same for each new record, so whoever builds several must name them to
  // tell them apart.
  std::string flexname = "PkgFlx0";
  std::optional<std::string> filepath;
  int64_t burnaddr = 0;
  std::string opt_storage_type_str;
  std::string bindtype;

  int64_t valid() const;
};

}  // namespace quillet
