#pragma once
// Loads into the product line: each reads what the load needs of the lines
// (whether one runs, which are busy) with tGlobalLock held, hands it to the
// load, installs what the load accepted and resets the lines' download
// states after an installation.
#include <cstdint>
#include <memory>

#include "args/args.h"
#include "flash/handoff/param_handoff.h"

namespace torvane {

class ProductLine;

// How a load is made: by the lines' state (synchronous while no line runs,
// else only an asynchronous reload), or as an asynchronous reload whatever
// the lines do.
enum class LoadWay { ByLines, Async };

// The one load-and-install entry; the caller holds tGlobalLock. The record
// is loaded, the image lists of an accepted load are built and installed
// with it, then the download states reset (every line's, or the idle lines'
// after an asynchronous reload). A synchronous load that fails leaves the
// installed set and marks it, so that line commands refuse to work from it
// until a load installs; a refused or failed asynchronous reload leaves the
// running set as it is.
int64_t LoadAndInstallHeld(ProductLine& pl, ParaLoad& load, LoadWay way = LoadWay::ByLines);

// The host's: both take tGlobalLock and run the entry above.
int64_t LoadParaToArgs(ProductLine& pl, const std::shared_ptr<args::Args>& args);
int64_t LoadParaToArgs_MuluiAsynLoad(ProductLine& pl, const std::shared_ptr<args::Args>& args);
// The reload check; runs under the caller's tGlobalLock.
int64_t ChkConfParaChgForbid(ProductLine& pl, const args::Args& args);
// The build and installation of a record's image lists, on the path the
// lines' state picks.
int64_t InitLoadImgInfo(ProductLine& pl, const std::shared_ptr<args::Args>& args);

}  // namespace torvane
