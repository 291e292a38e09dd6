#pragma once
#include "args/defaults.h"
// The association record's fields (TrAssoParaClass) that a load copies from
// a section record, each described once. A configuration option that feeds
// only the transfer parameters is added here and in its section's loader.
//
// ASSO_FIELDS takes one macro per source record and calls it for each field
// as
//   SOURCE(type, name, association default, record default, record member,
//          getter)
// The hand-off copies the record's member of that name into the association
// record, in list order. The record member is `own` when this list declares
// it, `listed` when args_cfg_fields.h does (the record default is then
// unused). The getter is get(Name), a reader of the association record that
// the host sees too, or no_get. Sources: SELINFO (package_info's product
// sub-selection), PACKAGE_INFO, STORAGE_CFG, CONTROL, BL2IMG, CP_SYSIMG.
#include <cstdint>
#include <string>

#include "args/record_values.h"
#include "args/shared_records.h"
#include "args/stor_res.h"

// clang-format off
#define ASSO_FIELDS(SELINFO, PACKAGE_INFO, STORAGE_CFG, CONTROL, BL2IMG, CP_SYSIMG) \
  PACKAGE_INFO(std::string, pkg_bins_regen_targetdir, {}, {}, own, get(GetSelRegenTgtDir)) \
  /* Product sub-selection. */ \
  SELINFO(int64_t, select_product_support, 0, 0, own, get(GetSelProdSupport)) \
  SELINFO(std::string, old_package_defined_product, {}, {}, own, get(GetOldPkgDefinedProd)) \
  SELINFO(std::string, selected_product, {}, {}, own, get(GetSelProdName)) \
  SELINFO(std::string, selected_base_inicfg_type, {}, {}, own, get(GetSelBsIniCfgType)) \
  SELINFO(std::string, selected_base_inicfg_rec, {}, {}, own, get(GetSelBsIniCfgRec)) \
  SELINFO(int64_t, select_product_finded, 0, 0, own, get(GetSelProdFinded)) \
  SELINFO(std::string, selected_xpk_prmgrcfg_rec, {}, {}, own, get(GetSelXPKCfgRec)) \
  SELINFO(int64_t, select_xpk_ovwrcfg_explicit, 0, 0, own, get(GetSelXPKOvwrCfgExplicit)) \
  SELINFO(std::string, select_xpk_ovwrcfg_path, {}, {}, own, get(GetSelXPKOvwrCfgPath)) \
  SELINFO(int64_t, select_ovwr_storcfg, 0, 1, own, no_get) \
  SELINFO(int64_t, selected_regen_sub_targedir, 1, 1, own, get(GetSelRgSubDirFlg)) \
  SELINFO(std::string, selected_regen_subdir_postfix, {}, "_images", own, get(GetSelRgSubPostfix)) \
  /* Storage layout. */ \
  STORAGE_CFG(int64_t, stor_cfg_result, 0, 0, own, no_get) \
  STORAGE_CFG(int64_t, stor_cfg_src, args::StorFrDefCfgVal, args::StorFrDefCfgVal, own, get(GetStorCfgSrc)) \
  STORAGE_CFG(int64_t, ap_flash_size, args::kDefaultApFlashSize, {}, listed, get(GetAPFlhSize)) \
  STORAGE_CFG(int64_t, cp_flash_size, 0x100000, {}, listed, get(GetCPFlhSize)) \
  STORAGE_CFG(args::SharedRecordMap<args::StorResClass>, ext_stor_dict, {}, {}, own, get(GetExtStorDict)) \
  STORAGE_CFG(std::string, format_path, {}, {}, listed, get(GetSelFmtPath)) \
  /* Run-time control and external-flash switches. */ \
  CONTROL(int64_t, pr_runtime_ctrl_en, 0, 0, own, get(GetRunTMCtrlEn)) \
  CONTROL(int64_t, chip_ctl_para_en, 0, 0, own, get(GetChipCtlParaEn)) \
  CONTROL(int64_t, board_ctl_para_en, 0, 0, own, get(GetBoardCtlParaEn)) \
  CONTROL(int64_t, verify_flash_size_need, 0, 0, own, get(GetVerifyFlhSzNeed)) \
  CONTROL(int64_t, io_vol_18_or_33, 0, 0, own, get(GetIOVol18Or33)) \
  CONTROL(int64_t, ext_flash_freq_seq, 0, 0, own, get(GetExtFlhFreqSeq)) \
  CONTROL(int64_t, ext_flash_pwrctl_need, 0, 0, own, get(GetExtFlhPwrCtlNeed)) \
  CONTROL(int64_t, ext_flash_pwrctl_gpio, 0, 0, own, get(GetExtFlhPwrCtlGpio)) \
  CONTROL(int64_t, ext_flash_pctlgpio_lvl, 1, 1, own, get(GetExtFlhPctlGpioLvl)) \
  CONTROL(int64_t, ext_flash_pwrctl_dly, 0, 0, own, get(GetExtFlhPwrCtlDly)) \
  /* Accepted versions, secure download and burn protection. */ \
  CONTROL(std::vector<uint64_t>, rom_version_int_append_list, {}, {}, own, get(GetRomVerIntApendList)) \
  CONTROL(int64_t, bl1_sec_dld_support, 0, {}, listed, get(GetBl1SecDldSupport)) \
  CONTROL(int64_t, forbid_burn_imgbl1, 0, {}, listed, get(GetForbidBurnImgBl1)) \
  BL2IMG(int64_t, bootloader2_support, 0, {}, listed, get(GetBootld2Support)) \
  CONTROL(std::vector<uint64_t>, bl1ro_version_int_append_list, {}, {}, own, get(GetBl1RoVerIntApendList)) \
  CONTROL(int64_t, atom_burn_prot_bl1skip_corrupt, 0, 0, own, get(GetAtomBurnProtBl1Corr)) \
  CONTROL(int64_t, atom_burn_protect_mode, 0, 0, own, get(GetAtomBurnProtMode)) \
  CP_SYSIMG(int64_t, cpsys_support, 0, {}, listed, get(GetCpSysSupport)) \
  CONTROL(int64_t, breqi_trimdump_test_mode, 0, 0, own, get(GetBREQITrimDumpTstMd)) \
  /* Kept by the association record's reset. */ \
  CONTROL(int64_t, sec_dld_blimg_develop_upg_en, 0, {}, listed, no_get)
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
#define ASSO_DECLARE_MEMBER(type, name, adefault, rdefault, decl, getter) type name = adefault;
#define ASSO_DECLARE_RECORD_MEMBER(type, name, adefault, rdefault, decl, getter) \
  ASSO_RECORD_MEMBER_##decl(type, name, rdefault)
#define ASSO_RECORD_MEMBER_own(type, name, rdefault) type name = rdefault;
#define ASSO_RECORD_MEMBER_listed(type, name, rdefault)
// Their entries in the records' member lists (support/member_list.h), the
// record's type named C.
#define ASSO_LIST_MEMBER(type, name, adefault, rdefault, decl, getter) RECORD_MEMBER(C, name),
#define ASSO_LIST_RECORD_MEMBER(type, name, adefault, rdefault, decl, getter) ASSO_LIST_RECORD_MEMBER_##decl(name)
#define ASSO_LIST_RECORD_MEMBER_own(name) RECORD_MEMBER(C, name),
#define ASSO_LIST_RECORD_MEMBER_listed(name)

// Calls F(type, name, Getter) for a field whose getter column is get(Getter),
// nothing for no_get: the column pastes into ASSO_GETTER_get(Getter), which
// takes F, the type and the name that follow it.
#define ASSO_IF_GETTER(getter, F, type, name) ASSO_GETTER_##getter, F, type, name)
#define ASSO_GETTER_get(g) ASSO_GETTER_APPLY(g
#define ASSO_GETTER_no_get ASSO_GETTER_SKIP(
#define ASSO_GETTER_APPLY(g, F, type, name) F(type, name, g)
#define ASSO_GETTER_SKIP(...)
// The getter declarations of the association record.
#define ASSO_GETTER_DECL(type, name, getter) \
  const type& getter() const { return name; }
#define ASSO_DECLARE_GETTER(type, name, adefault, rdefault, decl, getter) \
  ASSO_IF_GETTER(getter, ASSO_GETTER_DECL, type, name)
