#pragma once
// The product frame (the content of a product-manager file), as far as the
// configuration records carry it: its load state, source file and the
// further-security switches. Loading a frame is the product-frame module's.
#include <cstdint>
#include <string>

#include "support/bytes.h"

namespace halvery {

// The product-manager file's "further_sec_cfg" switches.
class FurtherSecCfg {
 public:
  int64_t breq_ag_secdld_verirfy_en = 0;
  int64_t pre_sec_verify_en = 0;

  int64_t GetBREQIAsdvEn() const { return breq_ag_secdld_verirfy_en; }
  int64_t GetPreSecVerifyEn() const { return pre_sec_verify_en; }
};

class HalveryClass {
 public:
  int64_t LoadStat = 0;
  FurtherSecCfg tFurtherSecCfg;
  std::string prmgrcfg_file;
  support::Bytes prmgrcfg_digest;
  int64_t prmgrcfg_size = -1;

  void reset() { *this = HalveryClass(); }
  const FurtherSecCfg& GetFurtherSecCfg() const { return tFurtherSecCfg; }
};

}  // namespace halvery
