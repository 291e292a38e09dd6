#pragma once
// The transfer-parameter object of a line's parameter record: configuration
// that other modules read through getters rather than plain fields.
#include <cstdint>
#include <memory>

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
};

class TransParaClass {
 public:
  TrAssoParaClass tAssoPara;

  // The record itself, not a copy.
  TrAssoParaClass& GetAssoPara() { return tAssoPara; }
  const TrAssoParaClass& GetAssoPara() const { return tAssoPara; }
};

}  // namespace quillet
