#include "package/product_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "config/paths.h"
#include "config/regen.h"
#include "package/run_area.h"
#include "package/run_record.h"
#include "package/vantrel.h"
#include "package/vlog.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/name_walk.h"
#include "support/pypath.h"

namespace vantrel::product_rewrite {
namespace {

namespace pp = support::pypath;

constexpr uint64_t kKeepLimit = 64 << 20;


// The list of the product's files, in the area of config.ini's folder.
std::string list_path(const std::string& cfg) {
  return pp::join(run_area::Beside(cfg), pp::basename(cfg) + ".rewrite-files.json");
}

// A product's file step 1 replaced (its copy kept), or added where nothing
// stood (kept and kept_sha256 empty).
struct Kept {
  std::string target, kept, kept_sha256, new_sha256;
  bool added() const { return kept.empty(); }
};

// The files, and the folders step 1 made for them (the deepest first).
struct List {
  std::vector<Kept> files;
  std::vector<std::string> folders;
};

List read_list(const std::string& path) {
  List out;
  if (!support::path_exists(path)) return out;
  const support::Json doc = support::Json::parse(support::read_text_file(path, 1 << 20));
  for (support::JsonView f : doc.get("files").items()) {
    Kept k;
    for (auto [key, into] : {std::pair{"target", &k.target}, {"kept", &k.kept}, {"kept_sha256", &k.kept_sha256},
                             {"new_sha256", &k.new_sha256}}) {
      const support::JsonView v = f.get(key);
      if (!v.is_string()) throw support::ValueError(fmt("%s: a file without %s", path, key));
      *into = v.as_string();
    }
    out.files.push_back(std::move(k));
  }
  if (doc.view().has("folders"))
    for (support::JsonView f : doc.get("folders").items()) {
      if (!f.is_string()) throw support::ValueError(fmt("%s: a folder that is no name", path));
      out.folders.push_back(f.as_string());
    }
  return out;
}

void forget_list(const std::string& path, const List& list) {
  for (const Kept& k : list.files)
    if (!k.added()) ::unlink(k.kept.c_str());
  ::unlink(path.c_str());
}

// The folders step 1 made and that hold nothing now but the runs' own
// files (their private area, the sync log) go, the deepest first; any other
// file keeps its folder and those above it.
void remove_made_folders(const std::vector<std::string>& folders) {
  for (const std::string& dir : folders) {
    const std::string area = run_area::Of(dir);
    if (!support::name_is_directory(dir)) return;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (name != kRunAreaName && name != kSyncLogName) return;
    }
    if (ec) return;
    if (support::name_is_directory(area)) {
      for (const auto& e : std::filesystem::directory_iterator(area, ec))
        if (e.is_regular_file() && !e.is_symlink()) ::unlink(e.path().c_str());
      if (::rmdir(area.c_str()) != 0) return;
    }
    ::unlink(pp::join(dir, kSyncLogName).c_str());
    if (::rmdir(dir.c_str()) != 0) return;
  }
}

// What a refused load did, or why not and the way out.
void say(const quillet::ProductRewrite& cfg, const List& list, int64_t load_code,
         const std::string& why) {
  if (why.empty()) {
    vlog()->logError(fmt("LoadPara config.ini %s as rgcfgfile rewrote it for a product (%s) is refused (0x%x): put "
                         "back, with the product's files, as step 1 found them; load it again, and build the package "
                         "so that its product loads over its base file, then run it from its first step",
                         cfg.cfg, cfg.lines, load_code));
    return;
  }
  std::string copies = cfg.kept + " over " + cfg.cfg, added;
  for (const Kept& k : list.files) {
    if (k.added())
      added += (added.empty() ? "; remove the files step 1 added: " : ", ") + k.target;
    else
      copies += ", " + k.kept + " over " + k.target;
  }
  vlog()->logError(fmt("LoadPara config.ini %s as rgcfgfile rewrote it for a product (%s) is refused (0x%x), not put "
                       "back: %s; the files as step 1 found them are kept: copy %s%s",
                       cfg.cfg, cfg.lines, load_code, why, copies, added));
}

// The name `target` as the copies walk it, while the regular file there
// holds `sha256` (read through one descriptor of it): the file step 1 put
// there, the only one to put back onto.
std::optional<support::WalkedName> holding(const std::string& target, const std::string& sha256) {
  if (!support::name_exists(target)) return std::nullopt;
  support::WalkedName at = support::walk_name(target, support::LastLink::Keep);
  if (!at.found || !S_ISREG(at.found->st_mode)) return std::nullopt;
  const support::Fd fd = support::open_found(at, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (run_record::DigestOf(fd, at.shown) != sha256) return std::nullopt;
  return at;
}

// The product's files that still hold what step 1 put there: those it
// replaced put back together (an intent record, run_record::CopySet), those
// it added removed with the folders it made for them, then config.ini;
// nothing where config.ini's name leads to another file than the rewrite
// wrote. A kill before config.ini is put back leaves the rewrite for the
// next load, which does what is left.
void put_back(const quillet::ProductRewrite& cfg, const List& list) {
  quillet::CheckProductRewriteFile(cfg);
  const support::Bytes config = quillet::KeptConfig(cfg);  // every copy read before the first is put back
  run_record::CopySet set({cfg.dir});
  for (const Kept& k : list.files)
    if (!k.added() && run_record::HasDigest(k.kept, k.kept_sha256))
      if (const auto at = holding(k.target, k.new_sha256)) set.Stage(*at, k.kept);
  set.Commit();
  set.Keep();
  for (const Kept& k : list.files)
    if (const auto at = k.added() ? holding(k.target, k.new_sha256) : std::nullopt) {
      if (::unlinkat(at->dir.get(), at->leaf.c_str(), 0) != 0) throw support::OSError(errno, k.target);
      run_record::Forget(k.target);
    }
  remove_made_folders(list.folders);
  quillet::PutBackProductRewrite(cfg, config);
}

}  // namespace

void KeepBefore(const std::vector<std::pair<std::string, std::string>>& copies) {
  const std::optional<std::string> top = quillet::GetTopCfgFile();
  if (!top) return;
  const std::string cfg = pp::normpath(pp::abspath(*top)), list = list_path(cfg);
  try {
    forget_list(list, read_list(list));  // an earlier run's
  } catch (const std::exception&) {
    ::unlink(list.c_str());
  }
  support::Json files = support::Json::array(), folders = support::Json::array();
  std::vector<std::string> made;
  for (const auto& [target, src] : copies) {
    if (!support::name_exists(target)) {  // added: removed again, with the folders made for it
      for (std::string dir = pp::dirname(target); !support::name_exists(dir) && dir != pp::dirname(dir); dir = pp::dirname(dir))
        if (std::find(made.begin(), made.end(), dir) == made.end()) made.push_back(dir);
      support::Json f = support::Json::object();
      for (auto [key, value] : {std::pair<const char*, std::string>{"target", target}, {"kept", ""}, {"kept_sha256", ""},
                                {"new_sha256", run_record::DigestOf(src)}})
        f.add(key, support::Json::string(value));
      files.push(std::move(f));
      continue;
    }
    // read as the copy walks the name: a link standing there is replaced,
    // never read through (nothing to put back)
    const support::WalkedName at = support::walk_name(target, support::LastLink::Keep);
    if (!at.found || !S_ISREG(at.found->st_mode)) continue;
    const std::string kept = pp::join(run_area::Make(pp::dirname(target)), pp::basename(target) + ".before-rewrite");
    support::write_file_atomic(kept, support::read_found(at, kKeepLimit), 0600);
    support::Json f = support::Json::object();
    f.add("target", support::Json::string(target));
    f.add("kept", support::Json::string(kept));
    f.add("kept_sha256", support::Json::string(run_record::DigestOf(kept)));
    f.add("new_sha256", support::Json::string(run_record::DigestOf(src)));
    files.push(std::move(f));
  }
  // the deepest first
  std::sort(made.begin(), made.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& dir : made) folders.push(support::Json::string(dir));
  support::Json doc = support::Json::object();
  doc.add("files", std::move(files));
  doc.add("folders", std::move(folders));
  run_area::Make(pp::dirname(cfg));
  const std::string text = doc.print();
  support::write_file_atomic(list, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0600);
}

void Judge(int64_t load_code) {
  std::optional<quillet::ProductRewrite> cfg;
  List files;
  std::string list;
  try {
    cfg = quillet::PendingProductRewrite();
    if (!cfg) return;
    list = list_path(cfg->cfg);
    files = read_list(list);
  } catch (const std::exception& e) {
    vlog()->logError(fmt("LoadPara the record of a product rewrite of config.ini cannot be read (%s): nothing put back",
                         e.what()));
    return;
  }
  if (load_code == 0) {  // taken: the kept files go
    forget_list(list, files);
    quillet::ForgetProductRewrite(*cfg);
    return;
  }
  std::string why;
  try {
    std::string busy;
    if (auto site = run_area::SiteLock::Take({cfg->dir}, busy)) {
      put_back(*cfg, files);
      forget_list(list, files);
    } else {
      why = fmt("%s is in another process's package step; load again once it ends", busy);
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  say(*cfg, files, load_code, why);
}

}  // namespace vantrel::product_rewrite
