#pragma once
// The per-line parameter record: a plain struct with typed members. A member
// whose presence an operation tests is std::optional (or a null pointer).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/trans_para.h"
#include "config/wrap_call_ctx.h"
#include "product/halvery.h"
#include "support/bytes.h"

namespace platform {
class SerialPort;
}

namespace quillet {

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

  // Boot-ROM download: preamble attempts, expected versions (the chip's 8
  // version bytes as a little-endian number), download remap address.
  std::optional<int64_t> max_preamble_cnt;
  std::optional<uint64_t> rom_version_int;
  std::optional<uint64_t> bl1ro_version_int;
  std::optional<int64_t> remap_dld_addr;
  // Protocol trace mask (hexadecimal text) and the protocol test switch.
  std::string trace = "0";
  std::optional<std::string> test_protocol;
  // Loader link: agent baud rate, first-stage secure download.
  int64_t agbaud = 0;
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

  // The transfer parameters; null until parameters are handed over.
  std::shared_ptr<TransParaClass> tTransPara;

  // Image headers and image descriptors (read by Image).
  std::string headpath;                  // set before ImageInfo.InitInfo
  std::string bodypath;
  std::optional<std::string> sign_rawhd;  // raw signed header, where configured
  std::string imgtype;
  std::optional<int64_t> burnaddr;       // absent: sysburnaddr / blburnaddr
  int64_t sysburnaddr = 0;
  int64_t blburnaddr = 0;
  int64_t ghash = 0;
  int64_t gpppkg = 0;
  int64_t extern_sec_head_used = 0;
  int64_t dribble_dld_en = 0;
  std::optional<int64_t> dld_upg_ctrl_valid = 0;
  int64_t dld_upg_connwait_100ms_cnt = 5;
  int64_t dld_upg_ctrlwait_100ms_cnt = 10;
  std::optional<int64_t> genhead = 0;
  std::optional<int64_t> pullup_qspi = 0;
  // Left by the loader: product frames.
  std::string prmgrcfg_path;
  std::string prmgrcfg_path_para;
  std::optional<halvery::HalveryClass> tHalvery;
  std::optional<halvery::HalveryClass> tXPKPRFrm;
  std::string xpk_prmgrcfg_path;
};

}  // namespace quillet
