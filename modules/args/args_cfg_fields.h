#pragma once
#include "args/defaults.h"
// The fields of the parameter record that a configuration load fills, each
// described once. A configuration option is added here and in its section's
// loader; this list declares the Args member and the section record's member
// the loader writes, and drives the hand-off copy, the "args->" dump lines and
// the host attributes of both records.
//
// ARGS_FIELDS takes one macro per section record (in the order of the
// parameters below) and calls it for each field of that record as
//   SECTION(args type, args name, args default,
//           record type, record member, record default, normaliser, dump)
// The section's loader reads the keys into the record member. The normaliser
// turns the record member into the Args value (handoff.cpp);
// the dump says whether and how DumpArgsPara writes the field
// (param_log.cpp). Entries are in the order of the dump lines; the copy runs
// in the same order, so the normalisers' log lines keep theirs.
//
// Normalisers: Same; OrEmpty, OrZero (an unset optional as "" or 0); TraceText
// (unset: "0"); Unsigned; AgBaud (0 or unset: 1500000, else held in
// [115200, 3200000]); PrmpTime (1 to 9: 10); GHash (non-zero: 2, else 0).
// Dumps: no_dump; always(fmt); unless(x, fmt) (unset optionals shown as x,
// written when not x); each(fmt) (one line per list item); hook(fn) (a
// group of lines, written by fn).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// clang-format off
#define ARGS_FIELDS(CONFIG, PACKAGE_INFO, SECURITY, AGIMG, BLIMG, BL2IMG, SYSIMG, CP_SYSIMG, STORAGE_CFG, CONTROL) \
  /* Ports and serial rates (section "config"); 0 agbaud: none configured. */ \
  CONFIG(std::optional<int64_t>, baud, {}, std::optional<int64_t>, baud, {}, Same, always("args->baud:  \t\t%d")) \
  CONFIG(int64_t, agbaud, 0, std::optional<int64_t>, agbaud, {}, AgBaud, always("args->agbaud: \t\t%d")) \
  CONFIG(std::optional<int64_t>, snd_ass_port_baud, {}, std::optional<int64_t>, snd_ass_port_baud, {}, Same, \
         no_dump) \
  CONFIG(int64_t, filter_embedusb, 0, int64_t, filter_embedusb, 0, Same, unless(0, "args->filter_embedusb: \t\t%d")) \
  CONFIG(int64_t, filter_externcom, 0, int64_t, filter_externcom, 0, Same, \
         unless(0, "args->filter_externcom: \t\t%d")) \
  CONFIG(std::vector<std::string>, filter_explicitcom_list, {}, std::vector<std::string>, filter_explicitcom_list, {}, Same, \
         unless(std::vector<std::string>(), "args->filter_explicitcom: \t\t%s")) \
  /* Image skips: one dump line for the four. */ \
  AGIMG(int64_t, agskip, 0, std::optional<int64_t>, agskip, {}, OrZero, hook(dump_skips)) \
  BLIMG(int64_t, blskip, 0, std::optional<int64_t>, blskip, {}, OrZero, no_dump) \
  SYSIMG(int64_t, sysskip, 0, std::optional<int64_t>, sysskip, {}, OrZero, no_dump) \
  CP_SYSIMG(int64_t, cp_sysskip, 0, std::optional<int64_t>, cp_sysskip, {}, OrZero, no_dump) \
  /* Header hash: 0 or 2. */ \
  SECURITY(int64_t, ghash, 0, std::optional<int64_t>, ghash, {}, GHash, always("args->ghash: \t\t%d")) \
  /* Line control, detection and trace. */ \
  CONTROL(int64_t, reset, 0, int64_t, reset, 0, Same, unless(0, "args->reset:\t\t%x")) \
  CONTROL(std::string, dtr_logic, {}, std::string, dtr_logic, {}, Same, unless("", "args->dtr_logic:\t\t%s")) \
  CONTROL(std::string, rts_logic, {}, std::string, rts_logic, {}, Same, unless("", "args->rts_logic:\t\t%s")) \
  CONTROL(std::string, externreset, {}, std::optional<std::string>, externreset, {}, OrEmpty, \
          unless("", "args->externreset:\t\t%s")) \
  CONTROL(int64_t, detect, 0, int64_t, detect, 0, Same, unless(0, "args->detect:\t\t%d")) \
  CONTROL(int64_t, dribble_dld_en, 0, int64_t, dribble_dld_en, 0, Same, unless(0, "args->dribble_dld_en:\t\t%d")) \
  /* Expected versions: the chip's 8 version bytes as a little-endian number. */ \
  CONTROL(std::optional<uint64_t>, rom_version_int, {}, int64_t, rom_version_int, 0, Unsigned, \
          unless(0, "args->rom_version_int:\t\t%x")) \
  CONTROL(std::optional<uint64_t>, bl1ro_version_int, {}, int64_t, bl1ro_version_int, 0, Unsigned, \
          unless(0, "args->bl1ro_version_int:\t\t%x")) \
  CONTROL(std::optional<int64_t>, genhead, 0, int64_t, genhead, 0, Same, unless(0, "args->genhead:\t\t%d")) \
  /* Boot-ROM download: preamble attempts, download remap address, timings. */ \
  CONTROL(std::optional<int64_t>, max_preamble_cnt, {}, int64_t, max_preamble_cnt, \
          args::kDefaultMaxPreambleCnt, Same, \
          unless(args::kDefaultMaxPreambleCnt, "args->max_preamble_cnt:\t%d")) \
  CONTROL(std::optional<int64_t>, remap_dld_addr, {}, int64_t, remap_dld_addr, 0, Same, \
          unless(0, "args->remap_dld_addr:\t%d")) \
  CONTROL(int64_t, msg_waittime, 5, int64_t, msg_waittime, 5, Same, unless(5, "args->msg_waittime:\t%d")) \
  CONTROL(int64_t, prempt_detect_time, 6, int64_t, prempt_detect_time, 6, Same, \
          unless(6, "args->prempt_detect_time:\t%d")) \
  CONTROL(std::string, detect_support_tips, {}, std::optional<std::string>, detect_support_tips, {}, OrEmpty, no_dump) \
  CONTROL(int64_t, premptest, 0, std::optional<int64_t>, premptest, {}, OrZero, no_dump) \
  CONTROL(int64_t, prmptime, 0, std::optional<int64_t>, prmptime, {}, PrmpTime, no_dump) \
  CONTROL(std::string, atreset, {}, std::optional<std::string>, atreset, {}, OrEmpty, no_dump) \
  CONTROL(int64_t, atbaud, 0, std::optional<int64_t>, atbaud, {}, OrZero, no_dump) \
  CONTROL(int64_t, detcnt, 0, std::optional<int64_t>, detcnt, {}, OrZero, no_dump) \
  /* Protocol trace mask (hexadecimal text), serial trace flags, test switch. */ \
  CONTROL(std::string, trace, "0", std::optional<std::string>, trace, {}, TraceText, no_dump) \
  CONTROL(int64_t, trc_ser_int, 0, std::optional<int64_t>, trc_ser_int, {}, OrZero, no_dump) \
  CONTROL(std::optional<std::string>, test_protocol, {}, std::optional<std::string>, test_protocol, {}, Same, no_dump) \
  CONTROL(int64_t, lpc_recover_en, 0, int64_t, lpc_recover_en, 0, Same, no_dump) \
  CONTROL(std::optional<int64_t>, pullup_qspi, 0, int64_t, pullup_qspi, 0, Same, no_dump) \
  /* Loader link and secure download; the negotiation's forced-creation test switch. */ \
  CONTROL(int64_t, bl1_sec_dld_support, 0, int64_t, bl1_sec_dld_support, 0, Same, no_dump) \
  CONTROL(int64_t, forbid_burn_imgbl1, 0, int64_t, forbid_burn_imgbl1, 0, Same, no_dump) \
  CONTROL(int64_t, sec_dld_blimg_develop_upg_en, 0, int64_t, sec_dld_blimg_develop_upg_en, 0, Same, no_dump) \
  CONTROL(std::optional<int64_t>, sec_nego_force_creat_test, {}, int64_t, sec_nego_force_creat_test, 0, Same, no_dump) \
  CONTROL(std::optional<int64_t>, dld_upg_ctrl_valid, 0, int64_t, dld_upg_ctrl_valid, 0, Same, no_dump) \
  CONTROL(int64_t, dld_upg_connwait_100ms_cnt, 5, int64_t, dld_upg_connwait_100ms_cnt, 5, Same, no_dump) \
  CONTROL(int64_t, dld_upg_ctrlwait_100ms_cnt, 10, int64_t, dld_upg_ctrlwait_100ms_cnt, 10, Same, no_dump) \
  /* Keys. 1: one union key file per key (application, bootloader); else a */ \
  /* private and a public key file each. */ \
  SECURITY(int64_t, use_key_union, 0, int64_t, use_key_union, 0, Same, hook(dump_keys)) \
  SECURITY(std::string, keyfilebl, {}, std::optional<std::string>, keyfilebl, {}, OrEmpty, no_dump) \
  SECURITY(std::string, keyfile, {}, std::optional<std::string>, keyfile, {}, OrEmpty, no_dump) \
  SECURITY(std::string, privkeyfile, {}, std::optional<std::string>, privkeyfile, {}, OrEmpty, no_dump) \
  SECURITY(std::string, pubkeyfile, {}, std::optional<std::string>, pubkeyfile, {}, OrEmpty, no_dump) \
  SECURITY(std::string, privkeyfilebl, {}, std::optional<std::string>, privkeyfilebl, {}, OrEmpty, no_dump) \
  SECURITY(std::string, pubkeyfilebl, {}, std::optional<std::string>, pubkeyfilebl, {}, OrEmpty, no_dump) \
  /* "curve_256" (secp256k1) or "curve_224" (NIST P-224). */ \
  SECURITY(std::string, curve_type, "curve_256", std::string, curve_type, "curve_256", Same, \
           unless("curve_256", "args->curve_type:   \t%s")) \
  /* "raw_pem": generated key pairs are raw little-endian files; else PEM. */ \
  SECURITY(std::string, pemfiletype_str, "encry_pem", std::string, pemfiletype_str, "encry_pem", Same, no_dump) \
  SECURITY(int64_t, gpppkg, 0, std::optional<int64_t>, gpppkg, {}, OrZero, no_dump) \
  SECURITY(int64_t, extern_sec_head_used, 0, int64_t, extern_sec_head_used, 0, Same, no_dump) \
  SECURITY(int64_t, secure_pubkey_policy, 0, int64_t, secure_pubkey_policy, 0, Same, no_dump) \
  /* Agent boot image. */ \
  AGIMG(std::string, ag_biname, {}, std::optional<std::string>, ag, {}, OrEmpty, always("args->ag_biname: \t%s")) \
  AGIMG(std::string, aghead_biname, {}, std::optional<std::string>, aghead, {}, OrEmpty, no_dump) \
  /* Package use and the packer's command line. */ \
  PACKAGE_INFO(std::string, pkg_extract_exe, {}, std::string, pkg_extract_exe, {}, Same, hook(dump_pkg_extract)) \
  PACKAGE_INFO(std::vector<std::string>, pkg_extract_para_list, {}, std::vector<std::string>, pkg_extract_para_list, {}, Same, \
               no_dump) \
  PACKAGE_INFO(int64_t, pkgflag, 0, int64_t, pkgflag, 0, Same, no_dump) \
  PACKAGE_INFO(int64_t, pkg_inicfg_regened_intv, 0, int64_t, pkg_inicfg_regened_intv, \
               args::PkgInitialNoChgStateIntV, Same, no_dump) \
  PACKAGE_INFO(int64_t, backward_cfg_restore_en, 0, int64_t, backward_cfg_restore_en, 0, Same, no_dump) \
  PACKAGE_INFO(int64_t, pkg_drmd_burnaddr_nocompare, 0, int64_t, pkg_drmd_burnaddr_nocompare, 0, Same, no_dump) \
  PACKAGE_INFO(int64_t, pkg_drmd_burnsize_nocheck, 0, int64_t, pkg_drmd_burnsize_nocheck, 0, Same, no_dump) \
  PACKAGE_INFO(std::string, arg_pkg_path_val, {}, std::string, arg_pkg_path_val, {}, Same, no_dump) \
  PACKAGE_INFO(std::string, arg_chk_info_path, {}, std::string, arg_info_path_val, {}, Same, no_dump) \
  PACKAGE_INFO(std::string, pkg_extract_dir, {}, std::string, arg_extract_dir_val, {}, Same, no_dump) \
  /* Bootloader image. */ \
  BLIMG(std::string, bl_sign_rawhd_biname, {}, std::optional<std::string>, bl_sign_rawhd, {}, OrEmpty, \
        unless("", "args->bl_sign_rawhd_biname:\t%s")) \
  BLIMG(std::string, blhead_biname, {}, std::optional<std::string>, blhead, {}, OrEmpty, \
        unless("", "args->blhead_biname:\t%s")) \
  BLIMG(std::string, bl_biname, {}, std::optional<std::string>, bl, {}, OrEmpty, always("args->bl_biname:\t%s")) \
  BLIMG(int64_t, blburnaddr, 0, std::optional<int64_t>, burnaddr, {}, OrZero, no_dump) \
  /* Second bootloader image. */ \
  BL2IMG(int64_t, bootloader2_support, 0, int64_t, bootloader2_support, 0, Same, hook(dump_bl2)) \
  BL2IMG(std::string, bl2head_biname, {}, std::optional<std::string>, blhead, {}, OrEmpty, no_dump) \
  BL2IMG(std::string, bl2_biname, {}, std::optional<std::string>, bl, {}, OrEmpty, no_dump) \
  BL2IMG(int64_t, bl2skip, 0, std::optional<int64_t>, blskip, {}, OrZero, hook(dump_bl2skip)) \
  BL2IMG(int64_t, bl2_headaddr_check_flag, 0, int64_t, headaddr_check_flag, 0, Same, no_dump) \
  BL2IMG(int64_t, bl2burnaddr, 0, std::optional<int64_t>, burnaddr, {}, OrZero, no_dump) \
  /* System image. */ \
  SYSIMG(std::string, sys_sign_rawhd_biname, {}, std::optional<std::string>, sys_sign_rawhd, {}, OrEmpty, \
         unless("", "args->sys_sign_rawhd_biname:\t%s")) \
  SYSIMG(std::string, syshead_biname, {}, std::optional<std::string>, syshead, {}, OrEmpty, \
         unless("", "args->syshead_biname:\t%s")) \
  SYSIMG(std::string, sys_biname, {}, std::optional<std::string>, sys, {}, OrEmpty, always("args->sys_biname:\t%s")) \
  SYSIMG(int64_t, sysburnaddr, 0, std::optional<int64_t>, burnaddr, {}, OrZero, no_dump) \
  /* CP system image. */ \
  CP_SYSIMG(std::string, cp_sys_biname, {}, std::optional<std::string>, cp_sys, {}, OrEmpty, \
            always("args->cp_sys_biname:\t%s")) \
  CP_SYSIMG(int64_t, cpsys_support, 0, int64_t, cpsys_support, 0, Same, no_dump) \
  CP_SYSIMG(int64_t, cp_sysburnaddr, 0, std::optional<int64_t>, burnaddr, {}, OrZero, no_dump) \
  /* Storage layout; opt_storage_list: type texts of the run's optional storages. */ \
  STORAGE_CFG(std::optional<std::string>, opt_storage_list, std::string(), std::string, opt_storage_list, {}, Same, \
              unless("", "args->opt_storage_list:\t%s")) \
  STORAGE_CFG(std::vector<std::string>, ap_flash_spec_images, {}, std::vector<std::string>, ap_flash_spec_images, {}, Same, \
              each("args->ap_flash_spec_images[%d]:\t%s")) \
  STORAGE_CFG(std::vector<std::string>, cp_flash_spec_images, {}, std::vector<std::string>, cp_flash_spec_images, {}, Same, \
              each("args->cp_flash_spec_images[%d]:\t%s")) \
  STORAGE_CFG(std::string, format_path, {}, std::string, format_path, {}, Same, unless("", "args->format_path:\t%s")) \
  STORAGE_CFG(int64_t, ap_flash_size, args::kDefaultApFlashSize, int64_t, ap_flash_size, \
              args::kDefaultApFlashSize, Same, no_dump) \
  STORAGE_CFG(int64_t, cp_flash_size, 0x100000, int64_t, cp_flash_size, 0, Same, no_dump) \
  STORAGE_CFG(int64_t, cp_flash_base_addr, 0x8800000, int64_t, cp_flash_base_addr, 0x8800000, Same, no_dump)
// clang-format on

#define ARGS_FIELD_NONE(...)
// Every field, whatever its section.
#define ARGS_EACH_FIELD(F) ARGS_FIELDS(F, F, F, F, F, F, F, F, F, F)
// The fields of one section record.
#define ARGS_CONFIG_FIELDS(F) ARGS_FIELDS(F, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, \
  ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE)
#define ARGS_PACKAGE_INFO_FIELDS(F) ARGS_FIELDS(ARGS_FIELD_NONE, F, ARGS_FIELD_NONE, ARGS_FIELD_NONE, \
  ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE)
#define ARGS_SECURITY_FIELDS(F) ARGS_FIELDS(ARGS_FIELD_NONE, ARGS_FIELD_NONE, F, ARGS_FIELD_NONE, ARGS_FIELD_NONE, \
  ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE)
#define ARGS_AGIMG_FIELDS(F) ARGS_FIELDS(ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, F, ARGS_FIELD_NONE, \
  ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE)
#define ARGS_BLIMG_FIELDS(F) ARGS_FIELDS(ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, F, \
  ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE)
#define ARGS_BL2IMG_FIELDS(F) ARGS_FIELDS(ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, \
  ARGS_FIELD_NONE, F, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE)
#define ARGS_SYSIMG_FIELDS(F) ARGS_FIELDS(ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, \
  ARGS_FIELD_NONE, ARGS_FIELD_NONE, F, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE)
#define ARGS_CP_SYSIMG_FIELDS(F) ARGS_FIELDS(ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, \
  ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, F, ARGS_FIELD_NONE, ARGS_FIELD_NONE)
#define ARGS_STORAGE_CFG_FIELDS(F) ARGS_FIELDS(ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, \
  ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, F, ARGS_FIELD_NONE)
#define ARGS_CONTROL_FIELDS(F) ARGS_FIELDS(ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, \
  ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, F)

// The member declarations of the two records.
#define ARGS_DECLARE_ARGS_MEMBER(atype, aname, adefault, rtype, rname, rdefault, norm, dump) atype aname = adefault;
#define ARGS_DECLARE_RECORD_MEMBER(atype, aname, adefault, rtype, rname, rdefault, norm, dump) \
  rtype rname = rdefault;
// A record member's entry in its record's member list (support/member_list.h),
// the record's type named C.
#define ARGS_LIST_RECORD_MEMBER(atype, aname, adefault, rtype, rname, rdefault, norm, dump) RECORD_MEMBER(C, rname),
