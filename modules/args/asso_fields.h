#pragma once
// The association record's fields (TrAssoParaClass) that a load copies from
// a section record, each described once. A configuration option that feeds
// only the transfer parameters is added here and in its section's loader.
//
// ASSO_FIELDS takes one macro per source record and calls it for each field
// as
//   SOURCE(type, name, association default, record default, record member)
// The hand-off copies the record's member of that name into the association
// record, in list order. The record member is `own` when this list declares
// it, `listed` when args_cfg_fields.h does (the record default is then
// unused). Sources: SELINFO (package_info's product sub-selection),
// PACKAGE_INFO, STORAGE_CFG, CONTROL, BL2IMG, CP_SYSIMG.
#include <cstdint>
#include <string>

#include "args/record_values.h"
#include "args/stor_res.h"
#include "support/host_containers.h"

// clang-format off
#define ASSO_FIELDS(SELINFO, PACKAGE_INFO, STORAGE_CFG, CONTROL, BL2IMG, CP_SYSIMG) \
  PACKAGE_INFO(std::string, pkg_bins_regen_targetdir, {}, {}, own) \
  /* Product sub-selection. */ \
  SELINFO(int64_t, select_product_support, 0, 0, own) \
  SELINFO(std::string, old_package_defined_product, {}, {}, own) \
  SELINFO(std::string, selected_product, {}, {}, own) \
  SELINFO(std::string, selected_base_inicfg_type, {}, {}, own) \
  SELINFO(std::string, selected_base_inicfg_rec, {}, {}, own) \
  SELINFO(int64_t, select_product_finded, 0, 0, own) \
  SELINFO(std::string, selected_xpk_prmgrcfg_rec, {}, {}, own) \
  SELINFO(int64_t, select_xpk_ovwrcfg_explicit, 0, 0, own) \
  SELINFO(std::string, select_xpk_ovwrcfg_path, {}, {}, own) \
  SELINFO(int64_t, select_ovwr_storcfg, 0, 1, own) \
  SELINFO(int64_t, selected_regen_sub_targedir, 1, 1, own) \
  SELINFO(std::string, selected_regen_subdir_postfix, {}, "_images", own) \
  /* Storage layout. */ \
  STORAGE_CFG(int64_t, stor_cfg_result, 0, 0, own) \
  STORAGE_CFG(int64_t, stor_cfg_src, tessary::StorFrDefCfgVal, tessary::StorFrDefCfgVal, own) \
  STORAGE_CFG(int64_t, ap_flash_size, 0x400000, {}, listed) \
  STORAGE_CFG(int64_t, cp_flash_size, 0x100000, {}, listed) \
  STORAGE_CFG(support::RecordMap<sallow::StorResClass>, ext_stor_dict, {}, {}, own) \
  STORAGE_CFG(std::string, format_path, {}, {}, listed) \
  /* Run-time control and external-flash switches. */ \
  CONTROL(int64_t, pr_runtime_ctrl_en, 0, 0, own) \
  CONTROL(int64_t, chip_ctl_para_en, 0, 0, own) \
  CONTROL(int64_t, board_ctl_para_en, 0, 0, own) \
  CONTROL(int64_t, verify_flash_size_need, 0, 0, own) \
  CONTROL(int64_t, io_vol_18_or_33, 0, 0, own) \
  CONTROL(int64_t, ext_flash_freq_seq, 0, 0, own) \
  CONTROL(int64_t, ext_flash_pwrctl_need, 0, 0, own) \
  CONTROL(int64_t, ext_flash_pwrctl_gpio, 0, 0, own) \
  CONTROL(int64_t, ext_flash_pctlgpio_lvl, 1, 1, own) \
  CONTROL(int64_t, ext_flash_pwrctl_dly, 0, 0, own) \
  /* Accepted versions, secure download and burn protection. */ \
  CONTROL(support::UIntList, rom_version_int_append_list, {}, {}, own) \
  CONTROL(int64_t, bl1_sec_dld_support, 0, {}, listed) \
  CONTROL(int64_t, forbid_burn_imgbl1, 0, {}, listed) \
  BL2IMG(int64_t, bootloader2_support, 0, {}, listed) \
  CONTROL(support::UIntList, bl1ro_version_int_append_list, {}, {}, own) \
  CONTROL(int64_t, atom_burn_prot_bl1skip_corrupt, 0, 0, own) \
  CONTROL(int64_t, atom_burn_protect_mode, 0, 0, own) \
  CP_SYSIMG(int64_t, cpsys_support, 0, {}, listed) \
  CONTROL(int64_t, breqi_trimdump_test_mode, 0, 0, own) \
  /* Kept by the association record's reset. */ \
  CONTROL(int64_t, sec_dld_blimg_develop_upg_en, 0, {}, listed)
// clang-format on

#define ASSO_FIELD_NONE(...)
#define ASSO_EACH_FIELD(F) ASSO_FIELDS(F, F, F, F, F, F)
// The fields of one source record.
#define ASSO_SELINFO_FIELDS(F) ASSO_FIELDS(F, ASSO_FIELD_NONE, ASSO_FIELD_NONE, ASSO_FIELD_NONE, ASSO_FIELD_NONE, \
  ASSO_FIELD_NONE)
#define ASSO_PACKAGE_INFO_FIELDS(F) ASSO_FIELDS(ASSO_FIELD_NONE, F, ASSO_FIELD_NONE, ASSO_FIELD_NONE, \
  ASSO_FIELD_NONE, ASSO_FIELD_NONE)
#define ASSO_STORAGE_CFG_FIELDS(F) ASSO_FIELDS(ASSO_FIELD_NONE, ASSO_FIELD_NONE, F, ASSO_FIELD_NONE, \
  ASSO_FIELD_NONE, ASSO_FIELD_NONE)
#define ASSO_CONTROL_FIELDS(F) ASSO_FIELDS(ASSO_FIELD_NONE, ASSO_FIELD_NONE, ASSO_FIELD_NONE, F, ASSO_FIELD_NONE, \
  ASSO_FIELD_NONE)

// The member declarations of the association record and of the source records.
#define ASSO_DECLARE_MEMBER(type, name, adefault, rdefault, decl) type name = adefault;
#define ASSO_DECLARE_RECORD_MEMBER(type, name, adefault, rdefault, decl) ASSO_RECORD_MEMBER_##decl(type, name, rdefault)
#define ASSO_RECORD_MEMBER_own(type, name, rdefault) type name = rdefault;
#define ASSO_RECORD_MEMBER_listed(type, name, rdefault)
