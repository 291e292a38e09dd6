// The installed parameter set with its published image lists, and the checks of a reload against it.
#include <algorithm>
#include <iterator>
#include <new>

#include "common/sallow.h"
#include "common/tessary.h"
#include "args/cfg_diff.h"
#include "config/paths.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/published_lists.h"
#include "flash/handoff/module_helpers.h"
#include "support/lock_rank.h"
#include "image/body_store.h"
#include "image/image_versions.h"
#include "support/hex.h"
#include "support/process_lock.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

const std::shared_ptr<const ImageLists>& no_lists() {
  static const auto* none = new std::shared_ptr<const ImageLists>(std::make_shared<const ImageLists>());
  return *none;
}
// Made when the library loads, not by a thread's first use: a child forked
// while a thread was making it would wait on the static's guard for good.
[[maybe_unused]] const bool g_no_lists_made = (no_lists(), true);

// The set's descriptors read their body files through one store, so that
// every line burning from the set holds a file's bytes once.
void share_bodies(const ImageLists& lists) {
  const auto store = std::make_shared<image::BodyStore>();
  for (const auto* list : {&lists.imglist, &lists.appended_resimg_list, &lists.fleximglist, &lists.pkgflximglist})
    for (const ImageInfoPtr& info : *list) info->ShareBodiesIn(store);
}

// The installed set and the result of a failed load since, changed
// together under g_set_mutex; `versions`: the descriptor versions made
// (image::VersionsMade) when its lists were taken.
struct Installed {
  std::shared_ptr<const ParamSet> set;
  std::optional<int64_t> failed_load;
  uint64_t versions = 0;
};
support::ProcessMutex g_set_mutex;
support::Published<Installed>& installed() {
  static auto* p = new support::Published<Installed>(std::make_shared<const Installed>());
  return *p;
}
// Made when the library loads, not by a thread's first use: a child forked
// while a thread was making it would wait on the static's guard for good.
[[maybe_unused]] const bool g_installed_made = (installed(), true);

// The lists of `now`'s set (InstallSet gives every set some), else none.
const std::shared_ptr<const ImageLists>& lists_of(const Installed& now) {
  return now.set ? now.set->lists : no_lists();
}

// `lists` with every descriptor in its latest version, published, each
// keeping the label of the one it stands for; `lists` itself when none has
// a newer version.
std::shared_ptr<const ImageLists> latest_lists(const std::shared_ptr<const ImageLists>& lists) {
  std::shared_ptr<ImageLists> next;
  std::vector<const image::ImageInfo*> replaced;
  const auto walk = [&](std::vector<ImageInfoPtr> ImageLists::*member) {
    const std::vector<ImageInfoPtr>& list = (*lists).*member;
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i]) continue;
      ImageInfoPtr now = image::PublishVersion(list[i]);
      if (now == list[i]) continue;
      if (!next) next = std::make_shared<ImageLists>(*lists);
      if (const ImageLabel* label = LabelOf(*lists, *list[i])) next->labels.insert_or_assign(now.get(), *label);
      replaced.push_back(list[i].get());
      ((*next).*member)[i] = std::move(now);
    }
  };
  for (auto member : {&ImageLists::imglist, &ImageLists::appended_resimg_list, &ImageLists::fleximglist,
                      &ImageLists::pkgflximglist})
    walk(member);
  if (!next) return lists;
  for (const image::ImageInfo* old : replaced) next->labels.erase(old);
  return next;
}

// The installed set in its latest version: when the host edited a
// descriptor of it since its lists were taken, the next version of the set
// (the same parameters and windows, the edited descriptors' next versions in
// their places) is installed first.
std::shared_ptr<const Installed> installed_now() {
  auto now = installed().get();
  if (now->versions == image::VersionsMade()) return now;
  std::lock_guard lock(g_set_mutex);
  now = installed().get();
  const uint64_t made = image::VersionsMade();
  if (now->versions == made) return now;
  std::shared_ptr<const ParamSet> set = now->set;
  if (set) {
    auto lists = latest_lists(set->lists);
    if (lists != set->lists)
      set = std::make_shared<const ParamSet>(ParamSet{set->config, set->request, std::move(lists), set->windows});
  }
  now = std::make_shared<const Installed>(Installed{std::move(set), now->failed_load, made});
  installed().set(now);
  return now;
}

// The installed set's configuration; null before the first installation.
std::shared_ptr<const args::Configuration> InstalledConfig() {
  auto set = installed_now()->set;
  return set ? set->config : nullptr;
}

std::string line_set_text(const std::set<int64_t>& lines) {
  std::string out = "{";
  for (auto it = lines.begin(); it != lines.end(); ++it) out += (it == lines.begin() ? "" : ", ") + std::to_string(*it);
  return out + "}";
}

}  // namespace

// The record's comparison is made against the installed set's parse: a
// record of its own (every "loadpara" makes a new one) would compare the new
// parse with itself. Without an installed parse there is none to make.
void CompareWithInstalled(args::Configuration& args) {
  auto installed = InstalledConfig();
  if (!installed || !installed->cur_conf_parsed || !args.cur_conf_parsed) {
    args.t_conf_diff.reset();
    return;
  }
  args.prev_conf_parsed = installed->cur_conf_parsed;
  args.t_conf_diff = std::make_shared<args::CfgDiffCls>(args.prev_conf_parsed, args.cur_conf_parsed);
}

namespace {

// Logs the window values the installation replaced.
void log_windows(int64_t changed, const tessary::FlashWindowCfg& w) {
  auto ch = ModLog();
  if (changed & tessary::UpdatedAPFlashMaxSize) ch->logDebug(fmt("ap_flash_size:0x%x", w.ap_flash_size));
  if (changed & tessary::UpdatedCPFlashMaxSize) ch->logDebug(fmt("cp_flash_size:0x%x", w.cp_flash_size));
  if (changed & tessary::UpdatedCPFlashBaseAddr) ch->logDebug(fmt("cp_flash_base_addr:0x%x", w.cp_flash_base_addr));
}

}  // namespace

std::shared_ptr<const ImageLists> PublishedImageLists() { return lists_of(*installed_now()); }

support::DeferringMutex& tGlobalLock() {
  static support::DeferringMutex m(support::LockRank::kModule);
  return m;
}

std::shared_ptr<const ParamSet> InstalledSet() {
  return installed_now()->set;
}

std::optional<int64_t> InstalledLineCount() {
  // The count alone: the set's descriptors' versions do not change it.
  const std::shared_ptr<const ParamSet> set = installed().get()->set;
  if (!set) return std::nullopt;
  return set->config->lineconfig.linenum;
}

void InstallSet(const Args& loaded, std::shared_ptr<const ImageLists> lists) {
  lists = lists ? Labelled(std::move(lists)) : no_lists();
  share_bodies(*lists);
  const uint64_t made = image::VersionsMade();
  lists = latest_lists(lists);
  const tessary::FlashWindowCfg windows = sallow::FlashWindowsOf(loaded);
  auto set = std::make_shared<const ParamSet>(
      ParamSet{args::ConfigurationOf(loaded), SetRequestOf(loaded), std::move(lists), windows});
  int64_t changed;
  {
    std::lock_guard lock(g_set_mutex);
    changed = tessary::ConstUpdateFromCfg(windows);
    installed().set(std::make_shared<const Installed>(Installed{std::move(set), std::nullopt, made}));
  }
  log_windows(changed, windows);
}

void MarkLoadFailed(int64_t ret) {
  std::lock_guard lock(g_set_mutex);
  const auto now = installed().get();
  if (now->set) return;
  installed().set(std::make_shared<const Installed>(Installed{nullptr, ret, now->versions}));
}

CommandSet TakeCommandSet() {
  installed_now();
  std::lock_guard lock(g_set_mutex);
  const auto now = installed().get();
  if (!now->set) return {nullptr, nullptr, lists_of(*now), tessary::PublishedFlashWindows(), now->failed_load};
  return {now->set->config, now->set->request, lists_of(*now), now->set->windows, now->failed_load};
}

CommandSet TakeHostRecordSet() {
  CommandSet set = TakeCommandSet();
  set.windows = tessary::PublishedFlashWindows();
  return set;
}

int64_t SetTopCfgFile(const std::optional<std::string>& cfgfile) { return quillet::SetTopCfgFile(cfgfile); }

int64_t IsLoadedParaChange(const Args& args) {
  auto installed = InstalledSet();
  if (!installed) {
    ModLog()->log("Load para object not change, args not exist");
    return 0;
  }
  const std::optional<support::Bytes>& digest = installed->config->curdigest;
  if (args.curdigest != digest) return 1;
  // The same bytes in another file resolve their relative paths elsewhere.
  const std::optional<std::string>& cfgfile = installed->request->cfgfile;
  if (args.cfgfile != cfgfile) {
    ModLog()->log(fmt("Load para change, cfgfile %s, previous %s", args.cfgfile.value_or(""), cfgfile.value_or("")));
    return 1;
  }
  ModLog()->log("Load para not change, para digest same to previous");
  ModLog()->logWarn(fmt("Load para not change, curdigest %s", support::escaped_bytes_text(digest.value_or(support::Bytes()))));
  return 0;
}

std::optional<std::set<int64_t>> ReloadChangedLines(const args::Configuration& args) {
  auto ch = ModLog();
  try {
    // The image lists are compared with the published ones after the load.
    if (!args.t_conf_diff) {
      ch->log("ChkConfParaChgForbid attr not exist");
      return std::nullopt;
    }
    // Another folder moves every relative key and image path of every line.
    auto installed = InstalledConfig();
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

int64_t RefuseAsyncReload(const args::Configuration& args) {
  auto ch = ModLog();
  auto installed = InstalledConfig();
  ch->logWarn(fmt("Load para async predigest %s", support::escaped_bytes_text(installed ? installed->curdigest.value_or(support::Bytes())
                                                                  : support::Bytes())));
  ch->logWarn(fmt("Load para async curdigest %s", support::escaped_bytes_text(args.curdigest.value_or(support::Bytes()))));
  ch->logError("Load para async not allow when at least one line is busy, digest not equal");
  return tessary::LineBusyError;
}

}  // namespace torvane
