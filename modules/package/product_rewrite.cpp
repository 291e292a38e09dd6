#include "package/product_rewrite.h"

#include <unistd.h>

#include "config/paths.h"
#include "config/regen.h"
#include "package/run_area.h"
#include "package/run_record.h"
#include "package/vlog.h"
#include "support/files.h"
#include "support/json.h"
#include "support/pypath.h"

namespace vantrel::product_rewrite {
namespace {

namespace pp = support::pypath;

constexpr uint64_t kKeepLimit = 64 << 20;

// The list of the product's files, in the area of config.ini's folder.
std::string list_path(const std::string& cfg) {
  return pp::join(run_area::Beside(cfg), pp::basename(cfg) + ".rewrite-files.json");
}

struct Kept {
  std::string target, kept, kept_sha256, new_sha256;
};

std::vector<Kept> read_list(const std::string& path) {
  std::vector<Kept> out;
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
    out.push_back(std::move(k));
  }
  return out;
}

void forget_list(const std::string& path, const std::vector<Kept>& files) {
  for (const Kept& k : files) ::unlink(k.kept.c_str());
  ::unlink(path.c_str());
}

// What a refused load did, or why not and the way out.
void say(const quillet::ProductRewrite& cfg, const std::vector<Kept>& files, int64_t load_code,
         const std::string& why) {
  if (why.empty()) {
    vlog()->logError(fmt("LoadPara config.ini %s as rgcfgfile rewrote it for a product (%s) is refused (0x%x): put "
                         "back, with the product's files, as step 1 found them; load it again, and build the package "
                         "so that its product loads over its base file, then run it from its first step",
                         cfg.cfg, cfg.lines, load_code));
    return;
  }
  std::string copies = cfg.kept + " over " + cfg.cfg;
  for (const Kept& k : files) copies += ", " + k.kept + " over " + k.target;
  vlog()->logError(fmt("LoadPara config.ini %s as rgcfgfile rewrote it for a product (%s) is refused (0x%x), not put "
                       "back: %s; the files as step 1 found them are kept: copy %s",
                       cfg.cfg, cfg.lines, load_code, why, copies));
}

// The product's files that still hold what step 1 put there, put back
// together (an intent record, run_record::CopySet), then config.ini.
void put_back(const quillet::ProductRewrite& cfg, const std::vector<Kept>& files) {
  const support::Bytes config = quillet::KeptConfig(cfg);  // every copy read before the first is put back
  run_record::CopySet set({cfg.dir});
  for (const Kept& k : files)
    if (run_record::HasDigest(k.target, k.new_sha256) && run_record::HasDigest(k.kept, k.kept_sha256))
      set.Stage(k.target, k.kept);
  set.Commit();
  set.Keep();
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
  support::Json files = support::Json::array();
  for (const auto& [target, src] : copies) {
    if (!support::is_regular_file(target)) continue;  // nothing to put back
    const std::string kept = pp::join(run_area::Make(pp::dirname(target)), pp::basename(target) + ".before-rewrite");
    support::write_file_atomic(kept, support::read_file_bounded(target, kKeepLimit), 0600);
    support::Json f = support::Json::object();
    f.add("target", support::Json::string(target));
    f.add("kept", support::Json::string(kept));
    f.add("kept_sha256", support::Json::string(run_record::DigestOf(kept)));
    f.add("new_sha256", support::Json::string(run_record::DigestOf(src)));
    files.push(std::move(f));
  }
  support::Json doc = support::Json::object();
  doc.add("files", std::move(files));
  run_area::Make(pp::dirname(cfg));
  const std::string text = doc.print();
  support::write_file_atomic(list, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0600);
}

void Judge(int64_t load_code) {
  std::optional<quillet::ProductRewrite> cfg;
  std::vector<Kept> files;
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
