#pragma once
// The per-line parameter record: a plain struct with typed members. A member
// whose presence an operation tests is std::optional (or a null pointer).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/trans_para.h"
#include "product/halvery.h"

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

  // The transfer parameters; null until parameters are handed over.
  std::shared_ptr<TransParaClass> tTransPara;

  // Left by the loader: product frames.
  std::string prmgrcfg_path;
  std::string prmgrcfg_path_para;
  std::optional<halvery::HalveryClass> tHalvery;
  std::optional<halvery::HalveryClass> tXPKPRFrm;
  std::string xpk_prmgrcfg_path;
};

}  // namespace quillet
