// Loads into the product line, over the lines' state read for each.
#include "flash/productline/product_loads.h"

#include <mutex>

#include "common/tessary.h"
#include "config/paths.h"
#include "flash/handoff/image_build.h"
#include "flash/handoff/module_helpers.h"
#include "flash/productline/product_line.h"
#include "package/product_rewrite.h"
#include "support/pytext.h"

namespace torvane {

namespace {

void reset_after_install(ProductLine& pl, bool async) {
  if (async)
    pl.ResetDldStatIdleLines();
  else
    pl.ResetDldStat();
}

// An asynchronous reload is taken when it changes nothing, or when no line
// it changes is busy; the busy lines are read only then.
int64_t accept_reload(ProductLine& pl, Args& args) {
  auto ch = ModLog();
  if (IsLoadedParaChange(args) == 0) {
    ch->log("Load para async success");
    return 0;
  }
  CompareWithInstalled(args);
  if (ChkConfParaChgForbid(pl, args) != 0) return RefuseAsyncReload(args);
  ch->log("Load para async success.");
  return 0;
}

// The image lists of the record, installed with it and the records.
int64_t build_and_install(ProductLine& pl, Args& args, const quillet::LoadedConfig& loaded, bool async) {
  auto ch = ModLog();
  BuiltLists built;
  try {
    built = BuildImageLists(args, async);
  } catch (const std::exception&) {
    ch->logError("loadpara except->InitLoadImgInfo ");
    vantrel::product_rewrite::Judge(tessary::ParameterError);
    return tessary::ParameterError;
  }
  // The set is judged whole here: a product rewrite of config.ini stands or goes.
  vantrel::product_rewrite::Judge(built.code);
  if (built.code != 0) {
    ch->logError(support::py::fmt("loadpara error->InitLoadImgInfo %d", built.code));
    return built.code;
  }
  InstallSet(args, std::move(built.lists));
  quillet::CommitRecords(loaded.records);
  reset_after_install(pl, async);
  return 0;
}

// A load that may not run while lines work: refused before it reads anything.
std::optional<int64_t> refused_while_working(const Request& request, LoadWay way) {
  auto ch = ModLog();
  if (way == LoadWay::ByLines && request.mului_async_load_en != 1) {
    ch->logError("Can not reload para when process is not idle");
    return tessary::LineBusyError;
  }
  if (request.mului_async_load_en == 0) {
    ch->logError("Can not load para async , mului_async_load_en not valid");
    return tessary::UnknownExceptError;
  }
  return std::nullopt;
}

int64_t answer(const std::shared_ptr<args::Args>& host, const LoadOutcome& out) {
  if (out.record) *host = *out.record;
  return out.code;
}

}  // namespace

LoadOutcome Install(ProductLine& pl, const quillet::LoadedConfig& loaded, bool async) {
  auto args = std::make_shared<Args>(*loaded.args);  // the checks and the build complete their own copy
  if (async) {
    if (int64_t ret = accept_reload(pl, *args); ret != 0) return {ret, args};
  }
  return {build_and_install(pl, *args, loaded, async), args};
}

LoadOutcome LoadAndInstallHeld(ProductLine& pl, const Args& request, LoadWay way) {
  const bool sync = way == LoadWay::ByLines && pl.GetPLStat() != 1;
  if (!sync) {
    if (auto refused = refused_while_working(request, way)) return {*refused, nullptr};
  }
  const quillet::LoadResult load = quillet::Load(quillet::GetTopCfgFile(), request);
  if (load.code != 0) vantrel::product_rewrite::Judge(load.code);
  LoadOutcome out{load.code, load.loaded.args};
  if (out.code == 0) {
    if (sync) ModLog()->log("Load para sync success");
    out = Install(pl, load.loaded, !sync);
  }
  if (out.code != 0) {
    // The module records show the load that ran, installed or not.
    if (load.loaded.records) quillet::CommitRecords(load.loaded.records);
    if (sync) MarkLoadFailed(out.code);
  }
  return out;
}

int64_t LoadParaToArgsHeld(ProductLine& pl, const std::shared_ptr<args::Args>& args, LoadWay way) {
  return answer(args, LoadAndInstallHeld(pl, *args, way));
}

int64_t ChkConfParaChgForbid(ProductLine& pl, const args::Configuration& args) {
  const auto changed = ReloadChangedLines(args);
  if (!changed) return 1;
  return ChkBusyLinesChanged(*changed, pl.GetBusyLineSet());
}

int64_t InitLoadImgInfo(ProductLine& pl, const std::shared_ptr<args::Args>& args) {
  const bool async = pl.GetPLStat() == 1 && args->mului_async_load_en == 1;
  const int64_t ret = InitLoadImgInfo(args, async);
  if (ret == 0) reset_after_install(pl, async);
  return ret;
}

}  // namespace torvane
