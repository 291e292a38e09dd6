#pragma once
// Loads into the product line: the load of the top configuration file, and
// its one installation over the lines' state (whether one runs, which are
// busy) read with tGlobalLock held: the reload's check, the image lists, the
// set swapped whole with the module records, the download states reset.
#include <cstdint>
#include <memory>

#include "args/args.h"
#include "config/load.h"
#include "flash/handoff/param_handoff.h"

namespace torvane {

class ProductLine;

// How a load is made: by the lines' state (synchronous while no line runs,
// else only an asynchronous reload), or as an asynchronous reload whatever
// the lines do.
enum class LoadWay { ByLines, Async };

// A load's code, with its record as it ended: the installed one on 0, else
// the record as far as the load and its checks made it (null when no load
// ran). The host's record is answered from it.
struct LoadOutcome {
  int64_t code = 0;
  std::shared_ptr<const args::Args> record;
};

// The one installation of a load the caller accepted: an asynchronous
// reload (`async`) is checked against the busy lines first; the image lists
// are built, the set and the module records installed, the download states
// reset (every line's, or the idle lines' after an asynchronous reload).
LoadOutcome Install(ProductLine& pl, const quillet::LoadedConfig& loaded, bool async);

// The one load-and-install entry; the caller holds tGlobalLock. The top
// configuration file is loaded with `request`'s fields and installed. A
// synchronous load that fails leaves the installed set and marks it, so that
// line commands refuse to work from it until a load installs; a refused or
// failed asynchronous reload leaves the running set as it is.
LoadOutcome LoadAndInstallHeld(ProductLine& pl, const args::Args& request, LoadWay way = LoadWay::ByLines);

// The host's loads (the asynchronous one by `way`): the entry above, the
// record answered with what it made. The caller holds tGlobalLock, taken
// before the call copied the host's records into `args`.
int64_t LoadParaToArgsHeld(ProductLine& pl, const std::shared_ptr<args::Args>& args, LoadWay way = LoadWay::ByLines);
// The reload check; runs under the caller's tGlobalLock.
int64_t ChkConfParaChgForbid(ProductLine& pl, const args::Configuration& args);
// The build and installation of a record's image lists, on the path the
// lines' state picks.
int64_t InitLoadImgInfo(ProductLine& pl, const std::shared_ptr<args::Args>& args);

}  // namespace torvane
