#pragma once
// Loads into the product line: each reads what the load needs of the lines
// (whether one runs, which are busy) with tGlobalLock held, hands it to the
// load, and resets the lines' download states after an installation.
#include <cstdint>
#include <memory>

#include "args/args.h"
#include "flash/handoff/param_handoff.h"

namespace torvane {

class ProductLine;

// The load of "loadpara" into `load`'s record; the caller holds tGlobalLock.
int64_t LoadIntoLineHeld(ProductLine& pl, ParaLoad& load);
// The image lists of an accepted load built and installed with its record,
// then the download states reset; the caller holds tGlobalLock. A load not
// accepted installs nothing (UnknownExceptError).
int64_t InstallLoadHeld(ProductLine& pl, const ParaLoad& load);

// The host's: LoadParaToArgs takes tGlobalLock itself; the asynchronous
// load and the check run under the caller's. None of the three installs.
int64_t LoadParaToArgs(ProductLine& pl, const std::shared_ptr<args::Args>& args);
int64_t LoadParaToArgs_MuluiAsynLoad(ProductLine& pl, const std::shared_ptr<args::Args>& args);
int64_t ChkConfParaChgForbid(ProductLine& pl, const args::Args& args);
// The build and installation of a record's image lists, on the path the
// lines' state picks.
int64_t InitLoadImgInfo(ProductLine& pl, const std::shared_ptr<args::Args>& args);

}  // namespace torvane
