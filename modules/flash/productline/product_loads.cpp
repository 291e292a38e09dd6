// Loads into the product line, over the lines' state read for each.
#include "flash/productline/product_loads.h"

#include <mutex>

#include "common/tessary.h"
#include "flash/handoff/image_build.h"
#include "flash/productline/product_line.h"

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

}  // namespace

int64_t LoadIntoLineHeld(ProductLine& pl, ParaLoad& load) { return finish(pl, load, load.Load(pl.GetPLStat() == 1)); }

int64_t InstallLoadHeld(ProductLine& pl, const ParaLoad& load) {
  if (!load.Staged()) return tessary::UnknownExceptError;
  return install(pl, load.Record(), load.Staged()->async);
}

int64_t LoadParaToArgs(ProductLine& pl, const std::shared_ptr<args::Args>& args) {
  std::lock_guard lock(tGlobalLock());
  ParaLoad load(args);
  return LoadIntoLineHeld(pl, load);
}

int64_t LoadParaToArgs_MuluiAsynLoad(ProductLine& pl, const std::shared_ptr<args::Args>& args) {
  ParaLoad load(args);
  return finish(pl, load, load.LoadAsync());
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
