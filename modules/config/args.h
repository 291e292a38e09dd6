#pragma once
// The per-line parameter record: a plain struct with typed members. A member
// whose presence an operation tests is std::optional (or a null pointer).
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/host_records.h"
#include "config/ld_call_para.h"
#include "config/section_records.h"
#include "config/rst2dld_info.h"
#include "config/trans_para.h"
#include "product/corrand.h"
#include "config/wrap_call_ctx.h"
#include "product/halvery.h"
#include "support/bytes.h"
#include "support/host_args.h"
#include "support/ini.h"
#include "support/value.h"

namespace platform {
class SerialPort;
}

namespace quillet {

class CfgDiffCls;

struct Args {
  // Storage layout.
  int64_t ap_flash_size = 0x400000;
  int64_t cp_flash_size = 0x100000;
  int64_t cp_flash_base_addr = 0x8800000;
  // Type texts of the optional storages of the run.
  std::optional<std::string> opt_storage_list = std::string();

  // Keys: "curve_256" (secp256k1) or "curve_224" (NIST P-224).
  std::string curve_type = "curve_256";
  // 1: one union key file per key; 0: a private and a public key file.
  int64_t use_key_union = 0;
  // "raw_pem": generated key pairs are raw little-endian files; else PEM.
  std::string pemfiletype_str = "encry_pem";
  std::string keyfile;        // union key file of the application key
  std::string keyfilebl;      // union key file of the bootloader key
  std::string privkeyfile;    // application key, private and public files
  std::string pubkeyfile;
  std::string privkeyfilebl;  // bootloader key, private and public files
  std::string pubkeyfilebl;
  // Files the key generation command creates.
  std::string gkeyfile;
  std::string gprivkeyfile;
  std::string gpubkeyfile;
  // Source key file and output of the public-key C source command.
  std::optional<std::string> input;
  std::string output;
  // Files of the eFuse configuration generator's two commands.
  std::string xsdfile;
  std::string xmlfile;
  std::string outfile;

  // Boot-ROM download: preamble attempts, expected versions (the chip's 8
  // version bytes as a little-endian number), download remap address.
  std::optional<int64_t> max_preamble_cnt;
  std::optional<uint64_t> rom_version_int;
  std::optional<uint64_t> bl1ro_version_int;
  std::optional<int64_t> remap_dld_addr;
  int64_t agbaud = 0;  // agent baud rate; 0: none configured
  // Protocol trace mask (hexadecimal text) and the protocol test switch.
  std::string trace = "0";
  std::optional<std::string> test_protocol;
  // Loader link: the negotiation's forced-creation test switch.
  int64_t bl1_sec_dld_support = 0;
  std::optional<int64_t> sec_nego_force_creat_test;
  // Loader commands: line number, memory range, files and options.
  std::optional<int64_t> LineId;
  int64_t memaddr = 0;
  int64_t memlen = 0;
  std::string memrbf = "memrbf";
  std::optional<std::string> memwrf;
  std::optional<support::Bytes> wrdata;
  std::optional<int64_t> erasetype;
  std::optional<int64_t> flhstep64k;
  std::optional<std::string> ext_stor_name;
  std::optional<std::string> uuidrbf;
  // The line's open serial port.
  std::shared_ptr<platform::SerialPort> ser;
  // The line's device name, its assist second port and the ROM virtual-port
  // decision of this command (none until decided).
  std::string port;
  std::shared_ptr<platform::SerialPort> snd_ass_ser;
  std::optional<int64_t> rom_vcom_flag;
  // Connection switches; present only when the request (or a flow) sets them.
  std::optional<int64_t> reset_detect_mod_stay_opened;
  std::optional<int64_t> skipconnect;
  std::optional<int64_t> cli_flag;
  std::optional<std::string> cli_port;
  std::optional<std::string> snd_ass_cli_port;
  std::optional<int64_t> mului_norecovery;
  // The host's burn-agent information and reset-to-download records, by reference.
  std::shared_ptr<support::HostArgs> tBurnAgInfo;
  std::shared_ptr<Rst2DldInfoClass> tRst2DldInfo;

  // Burn, fuse and extended commands: the image to burn, the terminal mode,
  // the fuse files, the first-stage secure-download switch, the wrapped call.
  int64_t imgid = 0;
  std::optional<int64_t> termode_v;
  std::string efuserbf;
  std::string efusebin;
  int64_t turn_blsecdld_cfg_or_test = 0;
  int64_t turn_blsecdld_limit_incult = 0;
  int64_t test_bl_secdld_type = 0;
  int64_t test_bl_secdld_delay = 0;
  std::shared_ptr<WrapCallCtxClass> tWrapCallCtx;

  // Result records of the request: the host's own objects.
  std::shared_ptr<DldInfoClass> tdldinfo;
  std::shared_ptr<QueryAgDldClass> tQueryAgDld;

  // The transfer parameters; null until parameters are handed over.
  std::shared_ptr<TransParaClass> tTransPara;

  // What a configuration load starts from: the top configuration file
  // (none or empty: the default one) and the host's load-step record.
  std::optional<std::string> cfgfile;
  std::shared_ptr<LdCallParaClass> tLdCallPara;
  int64_t mului_async_load_en = 0;
  // The step machine of the host's package run: the host's own object.
  std::shared_ptr<corrand::PkgRgMdSynCtl> tRgMdSynCtl;

  // Left by the loader: product frames, digest and parsed configurations.
  std::string prmgrcfg_path;
  std::string prmgrcfg_path_para;
  support::Held<halvery::HalveryClass> tHalvery;
  support::Held<halvery::HalveryClass> tXPKPRFrm;
  std::string xpk_prmgrcfg_path;
  std::optional<support::Bytes> curdigest;
  std::shared_ptr<support::IniDocument> cur_conf_parsed;
  std::shared_ptr<support::IniDocument> prev_conf_parsed;
  std::shared_ptr<CfgDiffCls> t_conf_diff;

  // Ports.
  LineConfig lineconfig;
  std::optional<int64_t> baud;
  std::optional<int64_t> snd_ass_port_baud;
  int64_t filter_embedusb = 0;
  int64_t filter_externcom = 0;
  support::TextList filter_explicitcom_list;

  // Package.
  int64_t pkgflag = 0;
  int64_t pkg_inicfg_regened_intv = 0;
  int64_t backward_cfg_restore_en = 0;
  int64_t pkg_drmd_burnaddr_nocompare = 0;
  int64_t pkg_drmd_burnsize_nocheck = 0;
  std::string arg_pkg_path_val;
  std::string arg_chk_info_path;
  std::string pkg_extract_exe;
  support::TextList pkg_extract_para_list;
  std::string pkg_extract_dir;
  std::string pkg_cfg_file_absdir;
  // Folder of the demonstration's package flexible images; only a host sets it.
  std::optional<std::string> pkg_bins_regen_targetdir;

  // Security (0 or 2 for ghash).
  int64_t ghash = 0;
  int64_t gpppkg = 0;
  int64_t extern_sec_head_used = 0;
  int64_t secure_pubkey_policy = 0;

  // Images and storage layout.
  std::string aghead_biname;
  std::string ag_biname;
  int64_t agskip = 0;
  std::string bl_sign_rawhd_biname;
  std::string blhead_biname;
  std::string bl_biname;
  int64_t blskip = 0;
  std::string bl2head_biname;
  int64_t bl2_headaddr_check_flag = 0;
  std::string bl2_biname;
  int64_t bl2skip = 0;
  int64_t bootloader2_support = 0;
  std::string sys_sign_rawhd_biname;
  std::string syshead_biname;
  std::string sys_biname;
  int64_t sysskip = 0;
  support::TextList ap_flash_spec_images;
  support::TextList cp_flash_spec_images;
  std::string format_path;
  int64_t cpsys_support = 0;
  std::string cp_sys_biname;
  std::string cp_syshead_biname;
  int64_t cp_sysskip = 0;
  int64_t blburnaddr = 0;
  int64_t bl2burnaddr = 0;
  int64_t sysburnaddr = 0;
  int64_t cp_sysburnaddr = 0;

  // Control.
  int64_t reset = 0;
  std::string dtr_logic;
  std::string rts_logic;
  int64_t detect = 0;
  std::string detect_support_tips;
  int64_t premptest = 0;
  int64_t prmptime = 0;
  std::string externreset;
  std::string atreset;
  int64_t atbaud = 0;
  int64_t detcnt = 0;
  int64_t trc_ser_int = 0;
  std::optional<int64_t> genhead = 0;
  int64_t msg_waittime = 5;
  int64_t lpc_recover_en = 0;
  int64_t prempt_detect_time = 6;
  std::optional<int64_t> pullup_qspi = 0;
  int64_t dribble_dld_en = 0;
  int64_t forbid_burn_imgbl1 = 0;
  int64_t sec_dld_blimg_develop_upg_en = 0;
  std::optional<int64_t> dld_upg_ctrl_valid = 0;
  int64_t dld_upg_connwait_100ms_cnt = 5;
  int64_t dld_upg_ctrlwait_100ms_cnt = 10;

  // Image lists of the load.
  support::RecordList<TResidentImg> appended_resimg_list;
  support::TextSet apndresimg_loadskip_set;
  support::RecordList<TFleximg> flexlist;
  support::RecordList<TPkgFlximg> pkgflx_list;

  // Image headers and image descriptors (read by Image).
  std::string headpath;                  // set before ImageInfo.InitInfo
  std::string bodypath;
  std::optional<std::string> sign_rawhd;  // raw signed header, where configured
  std::string imgtype;
  std::optional<int64_t> burnaddr;       // absent: sysburnaddr / blburnaddr

  // A copy that shares nothing with this record but the open serial port
  // and the host's step machine (which travels by reference): the transfer
  // parameters, the load-step record, the wrapped call and the parsed
  // configurations are copied too (the comparison keeps pointing at the
  // copied configurations).
  std::shared_ptr<Args> DeepCopy() const;

  // The association parameters of the transfer record; the host's
  // AttributeError while no parameters were handed over.
  const TrAssoParaClass& AssoPara() const;
};

// A deep copy: the nested records the set owns (transfer parameters, the
// load-call record, the difference object) are duplicated; the host's own
// request records and the read-only parsed configurations stay shared; no
// serial port is carried over.
std::shared_ptr<Args> DeepCopy(const Args& args);

}  // namespace quillet
