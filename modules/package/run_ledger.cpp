#include "package/run_ledger.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "common/tessary.h"
#include "config/paths.h"
#include "package/packer_run.h"
#include "package/vlog.h"
#include "support/files.h"
#include "support/pypath.h"

namespace vantrel {

namespace pp = support::pypath;

namespace {

// A sync log is read up to this size; a longer one counts from its start.
constexpr size_t kSyncLogReadLimit = 1 << 20;
constexpr std::string_view kSyncTgt = "SYNC TGT: ";

bool lis_file(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The value of the packer's option `name` in the run's command.
std::string packer_option(const Args& args, std::string_view name) {
  std::string value;
  const std::vector<std::string> cmd = PkgPackerCommand(args);
  for (size_t i = 2; i + 1 < cmd.size(); ++i) {
    if (cmd[i].empty() || cmd[i][0] != '-') continue;
    const std::string opt = support::py::lower(std::string_view(cmd[i]).substr(1));
    if (opt == "input" || opt == "info" || opt == "dir") {
      if (opt == name) value = cmd[i + 1];
      ++i;
    }
  }
  return value;
}

}  // namespace

Listing ListingOf(const std::string& info) {
  Listing l;
  if (info.empty() || !support::is_regular_file(info)) return l;
  try {
    support::Json doc = ReadPkgInfoDoc(info);
    if (!doc.view().is_object() || !doc.get("imageinfo").is_array()) return l;
    if (support::JsonView p = doc.get("imagepath"); p.is_string()) l.imagepath = p.as_string();
    for (support::JsonView item : doc.get("imageinfo").items()) {
      support::JsonView f = item.is_object() ? item.get("file") : support::JsonView();
      if (f.is_string() && pp::is_plain_component(f.as_string())) l.files.push_back(f.as_string());
    }
    l.read = true;
  } catch (const std::exception&) {
  }
  return l;
}

std::string LedgerPath(const std::string& path) {
  if (path.empty()) return path;
  const std::string abs = pp::normpath(pp::abspath(pp::to_native(path)));
  const std::string dir = pp::dirname(abs);
  try {
    return pp::join(support::resolve_links(dir), pp::basename(abs));
  } catch (const std::exception&) {
    return abs;
  }
}

std::vector<RunLedger::FileId> RunLedger::ids_of(const std::string& path) {
  std::vector<FileId> ids;
  struct stat st {};
  if (path.empty()) return ids;
  const std::string native = pp::to_native(path);
  if (lstat(native.c_str(), &st) == 0) ids.push_back({st.st_dev, st.st_ino});
  if (stat(native.c_str(), &st) == 0) ids.push_back({st.st_dev, st.st_ino});
  return ids;
}

void RunLedger::keep(const std::string& path) {
  if (!path.empty()) keep_paths_.push_back(LedgerPath(path));
}

void RunLedger::configure(const std::string& section, const std::string& path) {
  if (!path.empty()) configured_paths_.push_back({section, LedgerPath(path)});
}

// The files the kept and configured paths name now (a file the host replaced
// since is its new file: an inode number can come back on another file).
void RunLedger::current(std::vector<FileId>& keep, std::vector<Configured>& configured) const {
  for (const std::string& p : keep_paths_)
    for (const FileId& id : ids_of(p)) keep.push_back(id);
  for (const auto& [section, p] : configured_paths_)
    for (const FileId& id : ids_of(p)) configured.push_back({section, id});
}

void RunLedger::list_old(const std::string& info) {
  const Listing l = ListingOf(info);
  if (!l.read || l.imagepath.empty()) return;
  for (const std::string& f : l.files) listed_.insert(LedgerPath(pp::join(l.imagepath, f)));
}

// The targets an earlier copy into `dir` wrote down in the folder's sync log.
void RunLedger::read_sync_log(const std::string& dir) {
  const std::string log = pp::join(dir, kSyncLogName);
  if (!lis_file(log)) return;
  std::string text;
  try {
    text = support::to_text(support::read_file(log, kSyncLogReadLimit));
  } catch (const std::exception&) {
    return;
  }
  // A log cut at the limit may end inside a line: a cut target is a shorter
  // path than the one written, so only whole lines count.
  if (text.size() >= kSyncLogReadLimit) text.erase(text.rfind('\n') + 1);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kSyncTgt) && line.size() > kSyncTgt.size())
      recorded_.insert(LedgerPath(std::string(line.substr(kSyncTgt.size()))));
    pos = end + 1;
  }
}

RunLedger::RunLedger(const Args& args, bool in_run) : in_run_(in_run) {
  for (const std::string* p : {&args.arg_pkg_path_val, &args.pkg_extract_exe, &args.prmgrcfg_path, &args.keyfile,
                               &args.keyfilebl, &args.privkeyfile, &args.pubkeyfile, &args.privkeyfilebl,
                               &args.pubkeyfilebl, &args.gkeyfile, &args.gprivkeyfile, &args.gpubkeyfile})
    keep(*p);
  if (auto top = quillet::GetTopCfgFile()) keep(*top);
  const std::pair<const char*, const std::string*> sections[] = {
      {"agentboot", &args.aghead_biname},     {"agentboot", &args.ag_biname},
      {"bootloader", &args.bl_sign_rawhd_biname}, {"bootloader", &args.blhead_biname},
      {"bootloader", &args.bl_biname},        {"bootloader2", &args.bl2head_biname},
      {"bootloader2", &args.bl2_biname},      {"system", &args.sys_sign_rawhd_biname},
      {"system", &args.syshead_biname},       {"system", &args.sys_biname},
      {"cp_system", &args.cp_sys_biname},     {"cp_system", &args.cp_syshead_biname},
      {"xpkgd", &args.xpk_prmgrcfg_path}};
  std::set<std::string> dirs;
  auto note_dir = [&](const std::string& p) {
    if (!p.empty()) dirs.insert(pp::dirname(LedgerPath(p)));
  };
  for (const auto& [section, path] : sections) {
    configure(section, *path);
    note_dir(*path);
  }
  for (const auto& r : args.appended_resimg_list) {
    configure("resident", r.filepath.value_or(""));
    note_dir(r.filepath.value_or(""));
  }
  for (const auto& r : args.pkgflx_list) {
    configure("pkgflx", r.filepath.value_or(""));
    note_dir(r.filepath.value_or(""));
  }
  list_old(args.arg_chk_info_path);
  list_old(packer_option(args, "info"));
  // The regeneration folder and its product folders.
  const std::string regen = args.tTransPara ? args.AssoPara().GetSelRegenTgtDir() : std::string();
  if (!regen.empty() && support::is_directory(regen)) {
    dirs.insert(LedgerPath(regen));
    if (DIR* d = opendir(pp::to_native(regen).c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const std::string sub = pp::join(regen, name);
        struct stat st {};
        if (name != "." && name != ".." && lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
          dirs.insert(LedgerPath(sub));
      }
      closedir(d);
    }
  }
  for (const std::string& d : dirs) read_sync_log(d);
}

void RunLedger::Start(const Args& args) {
  if (args.tRgMdSynCtl) args.tRgMdSynCtl->run_ledger = std::make_shared<RunLedger>(args, true);
}

std::shared_ptr<RunLedger> RunLedger::Of(const Args& args) {
  if (!args.tRgMdSynCtl) return std::make_shared<RunLedger>(args, false);
  auto& slot = args.tRgMdSynCtl->run_ledger;
  if (auto own = std::dynamic_pointer_cast<RunLedger>(slot)) return own;
  auto made = std::make_shared<RunLedger>(args, true);
  slot = made;
  return made;
}

bool RunLedger::allows(const std::string& target, LedgerUse use, const std::string& section) const {
  const std::vector<FileId> ids = ids_of(target);
  if (ids.empty()) return true;
  std::vector<FileId> kept;
  std::vector<Configured> configured;
  current(kept, configured);
  auto any_of = [&](const std::vector<FileId>& set) {
    return std::any_of(ids.begin(), ids.end(),
                       [&](const FileId& id) { return std::find(set.begin(), set.end(), id) != set.end(); });
  };
  if (any_of(kept)) return false;
  if (!in_run_) return true;
  const std::string path = LedgerPath(target);
  {
    std::lock_guard lock(mutex_);
    if (written_paths_.count(path)) return true;
  }
  bool is_configured = false, own_section = false;
  for (const Configured& c : configured)
    if (std::find(ids.begin(), ids.end(), c.id) != ids.end()) {
      is_configured = true;
      own_section = own_section || (use == LedgerUse::Draw && c.section == section);
    }
  switch (use) {
    case LedgerUse::Extract:
      return !is_configured && listed_.count(path) != 0;
    case LedgerUse::Draw:
      return own_section || (!is_configured && recorded_.count(path) != 0);
    case LedgerUse::Copy:
      return recorded_.count(path) != 0;
  }
  return false;
}

bool RunLedger::keeps(const std::string& path) const {
  std::vector<FileId> kept;
  std::vector<Configured> configured;
  current(kept, configured);
  for (const FileId& id : ids_of(path)) {
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) return true;
    for (const Configured& c : configured)
      if (c.id == id) return true;
  }
  return false;
}

void RunLedger::wrote(const std::string& target) {
  const std::string path = LedgerPath(target);
  std::lock_guard lock(mutex_);
  written_paths_.insert(path);
}

int64_t RefuseTarget(const Args& args, const char* op, const std::string& target, const char* section) {
  const LedgerUse use = section ? LedgerUse::Draw : LedgerUse::Copy;
  if (RunLedger::Of(args)->allows(target, use, section ? section : "")) return 0;
  vlog()->logError(fmt("%s, target %s is a file the package run keeps, not replaced", op, target));
  return tessary::FileCheckErr;
}

}  // namespace vantrel
