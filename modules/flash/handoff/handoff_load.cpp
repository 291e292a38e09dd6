// The installed parameter set and the loading of a configuration into it.
#include <algorithm>
#include <iterator>
#include <new>

#include "common/sallow.h"
#include "common/tessary.h"
#include "args/cfg_diff.h"
#include "config/handoff.h"
#include "config/paths.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "support/hex.h"
#include "support/lifecycle.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

std::mutex g_set_mutex;
std::shared_ptr<const ParamSet> g_installed;
std::optional<int64_t> g_failed_load;  // under g_set_mutex

std::string line_set_text(const std::set<int64_t>& lines) {
  std::string out = "{";
  for (auto it = lines.begin(); it != lines.end(); ++it) out += (it == lines.begin() ? "" : ", ") + std::to_string(*it);
  return out + "}";
}

// Loads the top configuration file into args.
int64_t load_top_cfgfile(Args& args) {
  args.cfgfile = quillet::GetTopCfgFile();
  return quillet::LoadParaToArgs(args);
}

// The record's comparison is made against the installed set's parse: a
// record of its own (every "loadpara" makes a new one) would compare the new
// parse with itself. Without an installed parse there is none to make.
void compare_with_installed(Args& args) {
  auto installed = InstalledArgs();
  if (!installed || !installed->cur_conf_parsed || !args.cur_conf_parsed) {
    args.t_conf_diff.reset();
    return;
  }
  args.prev_conf_parsed = installed->cur_conf_parsed;
  args.t_conf_diff = std::make_shared<args::CfgDiffCls>(args.prev_conf_parsed, args.cur_conf_parsed);
}

// Logs the window values the installation replaced.
void log_windows(int64_t changed, const tessary::FlashWindowCfg& w) {
  auto ch = ModLog();
  if (changed & tessary::UpdatedAPFlashMaxSize) ch->logDebug(fmt("ap_flash_size:0x%x", w.ap_flash_size));
  if (changed & tessary::UpdatedCPFlashMaxSize) ch->logDebug(fmt("cp_flash_size:0x%x", w.cp_flash_size));
  if (changed & tessary::UpdatedCPFlashBaseAddr) ch->logDebug(fmt("cp_flash_base_addr:0x%x", w.cp_flash_base_addr));
}

}  // namespace

support::DeferringMutex& tGlobalLock() {
  static support::DeferringMutex m;
  // A forked child gets it free, and the set's lock as new (a thread of the
  // parent may have held it).
  static const bool fork_hooks = (support::add_fork_hooks(support::kForkRankModuleLock,
                                                          support::lock_fork_hooks(m, [] { new (&g_set_mutex) std::mutex(); })),
                                  true);
  (void)fork_hooks;
  return m;
}

std::shared_ptr<const ParamSet> InstalledSet() {
  std::lock_guard<std::mutex> lock(g_set_mutex);
  return g_installed;
}

std::shared_ptr<const Args> InstalledArgs() {
  auto set = InstalledSet();
  return set ? set->args : nullptr;
}

void InstallSet(std::shared_ptr<const Args> args, std::shared_ptr<const ImageLists> lists) {
  const tessary::FlashWindowCfg windows = sallow::FlashWindowsOf(*args);
  auto set = std::make_shared<const ParamSet>(ParamSet{std::move(args), std::move(lists), windows});
  int64_t changed;
  {
    std::lock_guard<std::mutex> lock(g_set_mutex);
    PublishImageLists(set->lists);
    changed = tessary::ConstUpdateFromCfg(windows);
    g_installed = std::move(set);
    g_failed_load.reset();
  }
  log_windows(changed, windows);
}

void MarkLoadFailed(int64_t ret) {
  std::lock_guard<std::mutex> lock(g_set_mutex);
  g_failed_load = ret;
}

CommandSet TakeCommandSet() {
  std::lock_guard<std::mutex> lock(g_set_mutex);
  if (!g_installed) return {nullptr, PublishedImageLists(), tessary::PublishedFlashWindows(), std::nullopt};
  return {g_installed->args, PublishedImageLists(), g_installed->windows, g_failed_load};
}

CommandSet TakeHostRecordSet() {
  CommandSet set = TakeCommandSet();
  set.windows = tessary::PublishedFlashWindows();
  return set;
}

int64_t SetTopCfgFile(const std::optional<std::string>& cfgfile) { return quillet::SetTopCfgFile(cfgfile); }

int64_t IsLoadedParaChange(const Args& args) {
  auto installed = InstalledArgs();
  if (!installed) {
    ModLog()->log("Load para object not change, args not exist");
    return 0;
  }
  if (args.curdigest != installed->curdigest) return 1;
  // The same bytes in another file resolve their relative paths elsewhere.
  if (args.cfgfile != installed->cfgfile) {
    ModLog()->log(fmt("Load para change, cfgfile %s, previous %s", args.cfgfile.value_or(""),
                      installed->cfgfile.value_or("")));
    return 1;
  }
  ModLog()->log("Load para not change, para digest same to previous");
  ModLog()->logWarn(fmt("Load para not change, curdigest %s", support::escaped_bytes_text(installed->curdigest.value_or(support::Bytes()))));
  return 0;
}

std::optional<std::set<int64_t>> ReloadChangedLines(const Args& args) {
  auto ch = ModLog();
  try {
    // The image lists are compared with the published ones after the load.
    if (!args.t_conf_diff) {
      ch->log("ChkConfParaChgForbid attr not exist");
      return std::nullopt;
    }
    // Another folder moves every relative key and image path of every line.
    auto installed = InstalledArgs();
    if (installed && args.pkg_cfg_file_absdir != installed->pkg_cfg_file_absdir) {
      ch->logError(fmt("ChkConfParaChgForbid config folder changed, %s, %s", installed->pkg_cfg_file_absdir,
                       args.pkg_cfg_file_absdir));
      return std::nullopt;
    }
    args::CfgDiffCls& diff = *args.t_conf_diff;
    diff.ConfDiffProc();
    if (diff.GetConfUnmatchFlag() != 0) {
      ch->logError("ChkConfParaChgForbid config unmatch");
      return std::nullopt;
    }
    return diff.GetLineChgInfoSet();
  } catch (const std::exception&) {
    ch->logError("ChkConfParaChgForbid except");
    return std::nullopt;
  }
}

int64_t ChkBusyLinesChanged(const std::set<int64_t>& changed, const std::set<int64_t>& busy) {
  std::set<int64_t> forbid;
  std::set_intersection(changed.begin(), changed.end(), busy.begin(), busy.end(), std::inserter(forbid, forbid.end()));
  if (forbid.empty()) return 0;
  ModLog()->log(fmt("ChkConfParaChgForbid ForbidSet %s", line_set_text(forbid)));
  return 1;
}

ParaLoad::ParaLoad(std::shared_ptr<Args> args) : args_(std::move(args)) {}

int64_t ParaLoad::Load(bool working) {
  staged_.reset();
  pending_.reset();
  if (working) {
    if (args_->mului_async_load_en == 1) return LoadAsync();
    ModLog()->logError("Can not reload para when process is not idle");
    return tessary::LineBusyError;
  }
  if (int64_t ret = load_top_cfgfile(*args_); ret != 0) return ret;  // a failed load is not installed
  ModLog()->log("Load para sync success");
  staged_ = StagedLoad{false};
  return 0;
}

int64_t ParaLoad::LoadAsync() {
  staged_.reset();
  pending_.reset();
  auto ch = ModLog();
  if (args_->mului_async_load_en == 0) {
    ch->logError("Can not load para async , mului_async_load_en not valid");
    return tessary::UnknownExceptError;
  }
  if (int64_t ret = load_top_cfgfile(*args_); ret != 0) return ret;
  if (IsLoadedParaChange(*args_) == 0) {
    staged_ = StagedLoad{true};
    ch->log("Load para async success");
    return 0;
  }
  compare_with_installed(*args_);
  pending_ = ReloadChangedLines(*args_);
  if (!pending_) return refuse_async();
  return 0;
}

int64_t ParaLoad::CheckBusyLines(const std::set<int64_t>& busy) {
  if (!pending_) return tessary::UnknownExceptError;  // nothing waits
  const std::set<int64_t> changed = std::move(*pending_);
  pending_.reset();
  if (ChkBusyLinesChanged(changed, busy) != 0) return refuse_async();
  staged_ = StagedLoad{true};
  ModLog()->log("Load para async success.");
  return 0;
}

int64_t ParaLoad::refuse_async() {
  auto ch = ModLog();
  auto installed = InstalledArgs();
  ch->logWarn(fmt("Load para async predigest %s", support::escaped_bytes_text(installed ? installed->curdigest.value_or(support::Bytes())
                                                                  : support::Bytes())));
  ch->logWarn(fmt("Load para async curdigest %s", support::escaped_bytes_text(args_->curdigest.value_or(support::Bytes()))));
  ch->logError("Load para async not allow when at least one line is busy, digest not equal");
  return tessary::LineBusyError;
}

}  // namespace torvane
