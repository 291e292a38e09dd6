#pragma once
// The vocabulary values the parameter records start from or compare with:
// where the storage layout came from, the regeneration states of the
// configuration file, and the flash type texts. Tessary's own names.
#include <cstdint>

namespace args {

// Where the storage layout came from.
inline constexpr int64_t StorFrDefCfgVal = 0;
inline constexpr int64_t StorFrIniCfgSrc = 1;
inline constexpr int64_t StorFrPrCfgSrc = 2;

// Regeneration states of the configuration file, as text and as number.
inline constexpr char PkgInitialNoChgStateStrV[] = "initial_no_change";
inline constexpr char PkgBwdRegenedStateStrV[] = "backward_restored";
inline constexpr char PkgFwdRegenedStateStrV[] = "forward_regened";
inline constexpr int64_t PkgInitialNoChgStateIntV = 0;
inline constexpr int64_t PkgBwdRegenedStateIntV = 1;
inline constexpr int64_t PkgFwdRegenedStateIntV = 2;

// Flash type texts.
inline constexpr char StorTpStrAp[] = "ap_flash";
inline constexpr char StorTpStrCp[] = "cp_flash";

}  // namespace args
