// Loads into the product line, over the lines' state read for each.
#include "flash/productline/product_loads.h"

#include <mutex>

#include "common/tessary.h"
#include "flash/handoff/image_build.h"
#include "flash/handoff/module_helpers.h"
#include "flash/productline/product_line.h"
#include "support/pytext.h"

namespace torvane {

namespace {

// The busy lines are read when the reload's check needs them, not earlier.
int64_t finish(ProductLine& pl, ParaLoad& load, int64_t ret) {
  if (ret == 0 && load.WaitsForBusyLines()) return load.CheckBusyLines(pl.GetBusyLineSet());
  return ret;
}

void reset_after_install(ProductLine& pl, bool async) {
  if (async)
    pl.ResetDldStatIdleLines();
  else
    pl.ResetDldStat();
}

int64_t install(ProductLine& pl, const std::shared_ptr<args::Args>& args, bool async) {
  const int64_t ret = InitLoadImgInfo(args, async);
  if (ret == 0) reset_after_install(pl, async);
  return ret;
}

// The image lists of an accepted load, built and installed with its record.
int64_t install_loaded(ProductLine& pl, const ParaLoad& load) {
  auto ch = ModLog();
  int64_t ret;
  try {
    ret = install(pl, load.Record(), load.Staged()->async);
  } catch (const std::exception&) {
    ch->logError("loadpara except->InitLoadImgInfo ");
    return tessary::ParameterError;
  }
  if (ret != 0) ch->logError(support::py::fmt("loadpara error->InitLoadImgInfo %d", ret));
  return ret;
}

}  // namespace

int64_t LoadAndInstallHeld(ProductLine& pl, ParaLoad& load, LoadWay way) {
  const bool sync = way == LoadWay::ByLines && pl.GetPLStat() != 1;
  int64_t ret = finish(pl, load, way == LoadWay::Async ? load.LoadAsync() : load.Load(!sync));
  if (ret == 0) ret = load.Staged() ? install_loaded(pl, load) : tessary::UnknownExceptError;
  if (ret != 0 && sync) MarkLoadFailed(ret);
  return ret;
}

int64_t LoadParaToArgs(ProductLine& pl, const std::shared_ptr<args::Args>& args) {
  std::lock_guard lock(tGlobalLock());
  ParaLoad load(args);
  return LoadAndInstallHeld(pl, load);
}

int64_t LoadParaToArgs_MuluiAsynLoad(ProductLine& pl, const std::shared_ptr<args::Args>& args) {
  // The host cannot hold the module lock: the load takes it.
  std::lock_guard lock(tGlobalLock());
  ParaLoad load(args);
  return LoadAndInstallHeld(pl, load, LoadWay::Async);
}

int64_t ChkConfParaChgForbid(ProductLine& pl, const args::Args& args) {
  const auto changed = ReloadChangedLines(args);
  if (!changed) return 1;
  return ChkBusyLinesChanged(*changed, pl.GetBusyLineSet());
}

int64_t InitLoadImgInfo(ProductLine& pl, const std::shared_ptr<args::Args>& args) {
  return install(pl, args, pl.GetPLStat() == 1 && args->mului_async_load_en == 1);
}

}  // namespace torvane
