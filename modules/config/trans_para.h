#pragma once
// The transfer-parameter object of a line's parameter record: configuration
// that other modules read through getters rather than plain fields.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/sallow.h"

namespace quillet {

// Associated parameters: storage sizes and the run-time control switches.
class TrAssoParaClass {
 public:
  int64_t ap_flash_size = 0x400000;
  int64_t cp_flash_size = 0x100000;
  int64_t pr_runtime_ctrl_en = 0;
  int64_t chip_ctl_para_en = 0;
  int64_t board_ctl_para_en = 0;
  int64_t verify_flash_size_need = 0;
  int64_t io_vol_18_or_33 = 0;
  int64_t ext_flash_freq_seq = 0;
  int64_t ext_flash_pwrctl_need = 0;
  int64_t ext_flash_pwrctl_gpio = 0;
  int64_t ext_flash_pctlgpio_lvl = 1;

  // Boot-ROM download checks.
  int64_t bl1_sec_dld_support = 0;
  std::vector<uint64_t> rom_version_int_append_list;
  std::vector<uint64_t> bl1ro_version_int_append_list;
  int64_t breqi_asdv_sup = 0;
  int64_t breqi_trimdump_test_mode = 0;

  int64_t GetAPFlhSize() const { return ap_flash_size; }
  int64_t GetCPFlhSize() const { return cp_flash_size; }
  int64_t GetRunTMCtrlEn() const { return pr_runtime_ctrl_en; }
  int64_t GetChipCtlParaEn() const { return chip_ctl_para_en; }
  int64_t GetBoardCtlParaEn() const { return board_ctl_para_en; }
  int64_t GetVerifyFlhSzNeed() const { return verify_flash_size_need; }
  int64_t GetIOVol18Or33() const { return io_vol_18_or_33; }
  int64_t GetExtFlhFreqSeq() const { return ext_flash_freq_seq; }
  int64_t GetExtFlhPwrCtlNeed() const { return ext_flash_pwrctl_need; }
  int64_t GetExtFlhPwrCtlGpio() const { return ext_flash_pwrctl_gpio; }
  int64_t GetExtFlhPctlGpioLvl() const { return ext_flash_pctlgpio_lvl; }
  int64_t GetBl1SecDldSupport() const { return bl1_sec_dld_support; }
  const std::vector<uint64_t>& GetRomVerIntApendList() const { return rom_version_int_append_list; }
  const std::vector<uint64_t>& GetBl1RoVerIntApendList() const { return bl1ro_version_int_append_list; }
  int64_t GetBREQIAsdvSup() const { return breqi_asdv_sup; }
  int64_t GetBREQITrimDumpTstMd() const { return breqi_trimdump_test_mode; }

  // Configured external storages, by storage-type name.
  std::vector<sallow::StorResClass> ext_stor_list;
  // The record configured under the name; null for an empty or unknown name.
  const sallow::StorResClass* GetExtStorByType(std::string_view stor_type_str) const {
    if (stor_type_str.empty()) return nullptr;
    for (const auto& s : ext_stor_list)
      if (s.name == stor_type_str) return &s;
    return nullptr;
  }
};

class TransParaClass {
 public:
  TrAssoParaClass tAssoPara;

  // The record itself, not a copy.
  TrAssoParaClass& GetAssoPara() { return tAssoPara; }
  const TrAssoParaClass& GetAssoPara() const { return tAssoPara; }
};

}  // namespace quillet
