#pragma once
// The debug dump of a loaded parameter record, in fixed "args->" lines.
#include "args/args.h"
#include "config/record_names.h"
#include "config/state.h"

namespace quillet {

// Deferred from the preparation step of a package-to-image run to its
// product-selection generation step, following args.tLdCallPara. Without a
// second bootloader the load's bootloader-2 record is cleared.
void DumpArgsPara(const Args& args, StateRecords& rec);
// The loader's closing hook; does nothing.
inline void DumpPara() {}

}  // namespace quillet
