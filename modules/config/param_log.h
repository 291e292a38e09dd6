#pragma once
// The debug dump of a loaded parameter record, in fixed "args->" lines.
#include "args/args.h"
#include "config/record_names.h"

namespace quillet {

// Deferred from the preparation step of a package-to-image run to its
// product-selection generation step, following args.tLdCallPara.
void DumpArgsPara(const Args& args);
// The loader's closing hook; does nothing.
inline void DumpPara() {}

}  // namespace quillet
