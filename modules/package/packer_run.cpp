#include "package/packer_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <tuple>
#include <utility>

#include "common/tessary.h"
#include "config/paths.h"
#include "package/run_area.h"
#include "package/run_ledger.h"
#include "package/run_record.h"
#include "package/vlog.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/name_walk.h"
#include "support/package_record.h"
#include "support/process.h"
#include "support/pypath.h"

namespace vantrel {
namespace {

namespace pp = support::pypath;
namespace fs = std::filesystem;

std::atomic<int64_t> g_limit_ms{kDefaultPackerTimeLimitMs};

bool lexists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool lis_file(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether two names lead to one folder, each walked as every name is.
bool same_folder(const std::string& a, const std::string& b) {
  try {
    struct stat sa {}, sb {};
    const support::Fd fa = support::walk_folder(a), fb = support::walk_folder(b);
    return ::fstat(fa.get(), &sa) == 0 && ::fstat(fb.get(), &sb) == 0 && support::same_file(sa, sb);
  } catch (const support::OSError&) {
    return false;
  }
}

// The file `name` in the folder open as `dir`, for reading, a link there not
// followed.
support::Fd open_at(int dir, const std::string& name, const std::string& shown) {
  support::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw support::OSError(errno, shown);
  return fd;
}

void discard(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) vlog()->logWarn(fmt("PkgPackerRun remove %s failed, %s", path, ec.message()));
}

// A fresh folder of the run's own in the private area of `folder`, named
// after `base`; what killed runs left there goes first (the caller holds the
// site lock on `folder`).
std::string fresh_in_area(const std::string& folder, const std::string& base) {
  const std::string area = run_area::Make(folder);
  run_area::SweepStaging(folder);
  std::string tmpl = pp::join(area, base + ".new-XXXXXX");
  if (!mkdtemp(tmpl.data())) throw support::OSError(errno, tmpl);
  return tmpl;
}


// The information file names the extraction folder the packer was given;
// it is made to name the configured one.
// A file that cannot be read as one stays as the packer wrote it (the load
// after the run reports it).
void point_imagepath(const std::string& info, const std::string& from, const std::string& to) {
  support::Json doc;
  try {
    doc = ReadPkgInfoDoc(info);
  } catch (const std::exception&) {
    return;
  }
  if (!doc.view().is_object()) return;
  support::JsonView p = doc.get("imagepath");
  if (!p.is_string() || p.as_string() != from) return;
  doc.set("imagepath", support::Json::string(to));
  const std::string text = doc.print(true);
  support::write_file(info, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// One packer run's own folders. The packer extracts into a fresh folder
// beside the configured extraction folder and writes its information file
// into another beside the configured one. Only when the new information file
// loads (the caller's check) and every file to replace is one the run's
// ledger allows is the new extraction put in place: the images the new
// information file lists, the new information file, and away the images
// that only the old one listed. Each is replaced whole; nothing else in the
// folder is touched. The run's folders go at the end.
class Staging {
 public:
  Staging(const Args& args, std::vector<std::string> cmd)
      : args_(args), ledger_(RunLedger::Of(args)), cmd_(std::move(cmd)), dir_(PackerOption(cmd_, "dir")),
        info_(PackerOption(cmd_, "info")) {}
  ~Staging() {
    if (kept_) return;
    discard(img_root_);
    discard(info_root_);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Makes the run's folders and points the packer's options at them.
  void begin() {
    // the folders made where the walk of each name leads
    if (!dir_.empty()) {
      support::make_folders(dir_);
      img_root_ = fresh_in_area(dir_, "img");
      img_dir_ = img_root_ + "/img";
      support::make_dirs(img_dir_);
      EachPackerOption(cmd_, "dir", [&](std::string& v) { v = img_dir_; });
    }
    if (!info_.empty()) {
      const std::string base = support::placed_path(info_);
      support::make_folders(pp::dirname(base));
      info_root_ = fresh_in_area(pp::dirname(base), pp::basename(base));
      new_info_ = info_root_ + "/" + "info.json";
      EachPackerOption(cmd_, "info", [&](std::string& v) { v = new_info_; });
    }
  }
  const std::vector<std::string>& command() const { return cmd_; }
  // A folder the packer was pointed at whose file system has no room for
  // what it writes there ("" when none): the likely cause of a failed run.
  std::string short_of_room(uint64_t package_size) const;

  // Puts the new extraction in place: 0; the check's refusal or
  // PkgExtractErr (logged) with everything as it was before.
  int64_t commit(const std::string& op, const StagedCheck& check);

 private:
  // One replacement of the name walked to (`at`), undone by putting `saved`
  // (another name of the old file, in the run's folder) back there; none
  // saved: nothing stood there.
  struct Done {
    support::WalkedName at;
    std::string saved;
  };
  // An image's name in the extraction folder and the walk of it (its last
  // link kept), made before the judgement: the file judged is the file
  // replaced or taken away.
  struct Image {
    std::string name;
    support::WalkedName at;
  };
  std::vector<Image> new_images() const;
  std::vector<Image> old_images(const std::vector<Image>& keep) const;
  Image walk_image(const std::string& name) const;
  bool refuse(const std::string& op, const std::vector<Image>& put, const std::vector<Image>& drop,
              const support::WalkedName* info) const;
  bool refuse_info(const std::string& op, const std::vector<Image>& put, const std::vector<Image>& drop,
                   const support::WalkedName& info) const;
  bool refuse_configured(const std::string& op, const std::vector<Image>& put) const;
  void replace(support::WalkedName at, const std::string& from, bool image, std::vector<Done>& done);
  void undo(const std::vector<Done>& done);
  support::WalkedName walk_info() const;

  const Args& args_;
  std::shared_ptr<RunLedger> ledger_;
  std::vector<std::string> cmd_;
  std::string dir_, info_, img_root_, img_dir_, info_root_, new_info_;
  int saved_count_ = 0;
  bool kept_ = false;  // a file could not be put back: the run's folders hold it
};

std::string Staging::short_of_room(uint64_t package_size) const {
  // the images take at most about the package's bytes, the information file a little
  const std::tuple<std::string, std::string, uint64_t> written[] = {{img_root_, dir_, package_size},
                                                                    {info_root_, pp::dirname(info_), 1}};
  for (const auto& [run_folder, shown, need] : written) {
    struct statvfs fs {};
    if (run_folder.empty() || ::statvfs(run_folder.c_str(), &fs) != 0) continue;
    const uint64_t room = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (room < need)
      return fmt("%s has %d bytes free on its file system, the package %d bytes", shown, static_cast<int64_t>(room),
                 static_cast<int64_t>(package_size));
  }
  return "";
}

Staging::Image Staging::walk_image(const std::string& name) const {
  return {name, support::walk_name(pp::join(dir_, name), support::LastLink::Keep)};
}

// Whether one of `images` is the image `name`.
bool named(const auto& images, const std::string& name) {
  return std::any_of(images.begin(), images.end(), [&](const auto& i) { return i.name == name; });
}

// The images to put in place: those the new information file lists that the
// packer wrote, or, without an information file, all it wrote.
std::vector<Staging::Image> Staging::new_images() const {
  std::vector<Image> images;
  if (img_dir_.empty()) return images;
  if (!info_.empty()) {
    for (const std::string& n : ListingOf(new_info_).files)
      if (lis_file(pp::join(img_dir_, n)) && !named(images, n)) images.push_back(walk_image(n));
    return images;
  }
  for (const auto& e : fs::directory_iterator(img_dir_))
    if (e.is_regular_file() && !e.is_symlink()) images.push_back(walk_image(e.path().filename().string()));
  return images;
}

// The images of the old extraction to take away: listed by the old
// information file for this folder, not listed anew, and the ledger's.
std::vector<Staging::Image> Staging::old_images(const std::vector<Image>& keep) const {
  std::vector<Image> images;
  if (img_dir_.empty() || info_.empty()) return images;
  Listing old = ListingOf(info_);
  if (!old.read || old.imagepath.empty() || !same_folder(old.imagepath, dir_)) return images;
  for (const std::string& n : old.files) {
    if (named(keep, n) || named(images, n)) continue;
    Image i = walk_image(n);
    if (!i.at.found || S_ISDIR(i.at.found->st_mode)) continue;
    // one that cannot be judged (unreadable, another file by now) stays
    try {
      if (ledger_->judge(i.at, LedgerUse::Extract) == RunLedger::Grant::Yes) images.push_back(std::move(i));
    } catch (const support::OSError&) {
    }
  }
  return images;
}

// An image or information file that would replace a folder or a file the
// run's ledger keeps stops the run. Every image it cannot judge is named.
bool Staging::refuse(const std::string& op, const std::vector<Image>& put, const std::vector<Image>& drop,
                     const support::WalkedName* info) const {
  if (refuse_configured(op, put)) return true;
  bool refused = false;
  for (const Image& i : put) {
    const std::string t = pp::join(dir_, i.name);
    const RunLedger::Grant g = ledger_->judge(i.at, LedgerUse::Extract, {}, pp::join(img_dir_, i.name));
    if (g == RunLedger::Grant::Yes) continue;
    vlog()->logError(fmt("%s failed, extracted %s would replace %s, %s", op, i.name, t, ledger_->refusal(g, t)));
    refused = true;
  }
  return refused || (info && refuse_info(op, put, drop, *info));
}

// Images extracted over the configured images: the extraction folder is
// their folder, which only the draw copies write. One line names the cause.
bool Staging::refuse_configured(const std::string& op, const std::vector<Image>& put) const {
  std::string names;
  for (const Image& i : put)
    if (ledger_->configures(pp::join(dir_, i.name))) names += (names.empty() ? "" : ", ") + i.name;
  if (names.empty()) return false;
  vlog()->logError(fmt("%s failed, arg_extract_dir_val %s is the folder of configured images (%s): the extraction "
                       "would replace them; configure another arg_extract_dir_val",
                       op, dir_, names));
  return true;
}

// The information file lands on no file the run writes: none of the
// images it puts in place or takes away, nothing the ledger keeps (the
// configured images among them), no image name in the regeneration folder,
// no file of the runs' own. `info` is the walk of its name that the
// replacement then takes.
bool Staging::refuse_info(const std::string& op, const std::vector<Image>& put, const std::vector<Image>& drop,
                          const support::WalkedName& info) const {
  const std::string real = pp::normpath(info.path());
  const bool is_dir = info.found && S_ISDIR(info.found->st_mode), is_file = info.found && S_ISREG(info.found->st_mode);
  const std::string at = LedgerPath(real);
  auto lands_on = [&](const std::vector<Image>& images) {
    if (img_dir_.empty()) return false;
    return std::any_of(images.begin(), images.end(),
                       [&](const Image& i) { return LedgerPath(pp::join(dir_, i.name)) == at; });
  };
  // The regeneration folder and its product folders.
  const std::string regen = args_.AssoPara().GetSelRegenTgtDir();
  const std::string folder = pp::dirname(at);
  const std::string regen_at = regen.empty() ? std::string() : pp::dirname(LedgerPath(pp::join(regen, "x")));
  const bool in_regen = !regen_at.empty() && (folder == regen_at || pp::dirname(folder) == regen_at);
  const bool regen_name = in_regen && named(put, pp::basename(at));
  const std::string name = pp::basename(at);
  if (is_dir || ledger_->keeps(info_) || ledger_->configures(real) || lands_on(put) || lands_on(drop) ||
      regen_name || run_area::Inside(real) || name == kLegacyRunRecordName || name == kSyncLogName) {
    vlog()->logError(fmt("%s failed, information file would replace %s", op, info_));
    return true;
  }
  // Judged like every other target, and what stands there may be an
  // information file the packer wrote (an earlier version's run, the
  // packer run by hand): nothing else no run wrote is replaced.
  const RunLedger::Grant g = ledger_->judge(info, LedgerUse::Extract, {}, new_info_);
  const bool packer_info = g == RunLedger::Grant::Foreign && is_file && ListingOf(info).read;
  if (g != RunLedger::Grant::Yes && !packer_info) {
    vlog()->logError(fmt("%s failed, information file would replace %s, %s", op, info_, ledger_->refusal(g, real)));
    return true;
  }
  return false;
}

// The information file's name, a link at it followed under the walk's rule
// (OSError where the walk refuses it or a folder on the way is missing; a
// descriptor of the host's is no file to replace).
support::WalkedName Staging::walk_info() const {
  support::WalkedName w = support::walk_name(info_);
  if (w.descriptor) throw support::OSError(EINVAL, info_);
  return w;
}

// Replaces what stands at the walked name `at` whole with a copy of `from`
// (nothing: takes it away), keeping another name of the old file in the
// run's folder to undo it; all of it in the folder the walk kept. An image
// was walked with its last link kept (it replaces its name); the
// information file, with it followed (the link stays).
void Staging::replace(support::WalkedName at, const std::string& from, bool image, std::vector<Done>& done) {
  const std::string saved =
      pp::join(img_root_.empty() ? info_root_ : img_root_, "old-" + std::to_string(saved_count_++));
  const char* leaf = at.leaf.c_str();
  // what the walk found, and nothing else, goes (ESTALE: the name holds another now)
  const auto still_found = [&](const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !support::same_file(st, *at.found)) throw support::OSError(ESTALE, at.shown);
  };
  if (from.empty()) {  // the name itself goes, whatever it is
    if (::renameat(at.dir.get(), leaf, AT_FDCWD, saved.c_str()) != 0) throw support::OSError(errno, at.shown);
    done.push_back({std::move(at), saved});
    still_found(saved);
    return;
  }
  const bool stood = at.found.has_value();
  if (stood && ::linkat(at.dir.get(), leaf, AT_FDCWD, saved.c_str(), 0) != 0)  // another file system
    support::replace_with_copy(support::walk_name(saved), support::open_found(at, O_RDONLY | O_NONBLOCK | O_CLOEXEC),
                               at.shown);
  else if (stood)
    still_found(saved);
  // replace_kept leaves the name untouched where it fails: nothing to undo then
  if (image) {
    run_record::Stage(at, from);
  } else {
    run_area::SweepTemps(at.folder);
    support::replace_kept(at, support::copying(from), [](const std::string& folder) { return run_area::Make(folder); });
  }
  done.push_back({std::move(at), stood ? saved : std::string()});
}

// Each replacement undone in its walked folder; an old file that cannot be
// renamed back (another file system) is copied back with its owner, group
// and mode.
void Staging::undo(const std::vector<Done>& done) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    const support::WalkedName& at = it->at;
    try {
      if (it->saved.empty()) {
        ::unlinkat(at.dir.get(), at.leaf.c_str(), 0);
      } else if (::renameat(AT_FDCWD, it->saved.c_str(), at.dir.get(), at.leaf.c_str()) != 0) {
        support::replace_with_copy(at, open_at(AT_FDCWD, it->saved, it->saved), it->saved,
                                   run_area::Make(at.folder.empty() ? "." : at.folder));
      }
    } catch (const std::exception& e) {
      vlog()->logError(fmt("PkgPackerRun restore %s failed, %s", at.path(), e.what()));
      kept_ = true;
    }
  }
}

int64_t Staging::commit(const std::string& op, const StagedCheck& check) {
  // Without a list of what it wrote, the old extraction stays whole.
  if (!info_.empty() && !ListingOf(new_info_).read) {
    vlog()->logError(fmt("%s failed, no readable information file written, %s", op, info_));
    return tessary::PkgExtractErr;
  }
  std::vector<Done> done;
  try {
    // Each name walked once: the file judged is the file replaced, in the
    // folder the walk kept.
    std::vector<Image> put = new_images();
    std::vector<Image> drop = old_images(put);
    std::optional<support::WalkedName> info;
    if (!info_.empty()) info = walk_info();
    if (refuse(op, put, drop, info ? &*info : nullptr)) return tessary::PkgExtractErr;
    // The new information file loads, as the step will load it, before
    // anything is put in place.
    if (check && !info_.empty()) {
      Args staged = args_;
      staged.arg_chk_info_path = new_info_;
      if (int64_t ret = check(staged); ret != 0) {
        vlog()->logError(fmt("%s failed, the extracted information file does not load, ret = 0x%08x", op, ret));
        return ret;
      }
    }
    if (!img_dir_.empty() && lis_file(new_info_)) point_imagepath(new_info_, img_dir_ + "/", dir_ + "/");
    // The package recorded for the folder goes before its first file does.
    support::package_record::Forget(args_.pkg_extract_dir);
    for (Image& i : put) replace(std::move(i.at), pp::join(img_dir_, i.name), true, done);
    const std::string real = info ? pp::normpath(info->path()) : std::string();
    if (info && lexists(new_info_)) replace(std::move(*info), new_info_, false, done);
    for (Image& i : drop) replace(std::move(i.at), "", true, done);
    for (const Image& i : put) {
      run_record::Put(pp::join(dir_, i.name));
      ledger_->wrote(pp::join(dir_, i.name));
    }
    for (const Image& i : drop) run_record::Forget(pp::join(dir_, i.name));
    if (!info_.empty()) {
      run_record::Put(real);
      ledger_->wrote(real);
      ledger_->wrote(info_);
    }
    return 0;
  } catch (const std::exception& e) {
    undo(done);
    vlog()->logError(fmt("%s failed, extraction not put in place, %s", op, e.what()));
    return tessary::PkgExtractErr;
  }
}

// The program as the spawn reads it: a bare name is the file in the working
// directory (the presence test looked there), not one found on PATH.
std::vector<std::string> spawn_argv(std::vector<std::string> cmd) {
  if (!cmd.empty() && !cmd[0].empty() && cmd[0].find('/') == std::string::npos) cmd[0] = "./" + cmd[0];
  return cmd;
}

// Judges the child's end; 0 only for a normal exit with code 0. An end that
// could not be read is a failure. `room` names a folder short of room for
// the extraction ("" when none).
int64_t judge(const support::ProcessResult& r, const std::string& op, const std::vector<std::string>& cmd,
              const std::string& room) {
  auto log = vlog();
  switch (r.end) {
    case support::ProcessEnd::Stopped:
      log->logError(fmt("%s stopped with the call, the script's group ended", op));
      return tessary::PkgExtractErr;
    case support::ProcessEnd::NotStarted:
      log->logError(fmt("%s except,  %s ", op, support::py::repr_list(cmd)));
      return tessary::ParameterError;
    case support::ProcessEnd::TimedOut:
      log->logError(fmt("%s failed, script killed after the time limit of %d ms", op, GetPackerTimeLimitMs()));
      return tessary::PkgExtractErr;
    case support::ProcessEnd::Signalled:
      log->logError(fmt("%s failed, script ended by signal %d", op, static_cast<int64_t>(r.value)));
      return tessary::PkgExtractErr;
    case support::ProcessEnd::Unknown:
      log->logError(fmt("%s failed, script end could not be read", op));
      return tessary::PkgExtractErr;
    case support::ProcessEnd::Exited:
      break;
  }
  if (r.value != 0) {
    log->logError(fmt("%s failed, script excuted ret = 0x%08x: nothing it extracted was put in place, the site keeps "
                      "its files; %s%s, and run again",
                      op, static_cast<int64_t>(r.value), room.empty() ? "" : room + ": ", write_way_out(!room.empty())));
    return tessary::PkgExtractErr;
  }
  return 0;
}

}  // namespace

StagedCheck LoadsWith(int64_t (CVantrel::*load)(const Configuration&)) {
  return [load](const Configuration& staged) {
    CVantrel probe;
    return (probe.*load)(staged);
  };
}

int64_t GetPackerTimeLimitMs() { return g_limit_ms.load(); }

void SetPackerTimeLimitMs(int64_t ms) {
  if (ms <= 0) throw support::ValueError("packer time limit must be above 0 ms");
  g_limit_ms.store(ms);
}

int64_t PkgPackerPresent(const Configuration& args, const std::string& op, bool check_package) {
  if (!lexists(args.pkg_extract_exe)) {
    vlog()->logError(fmt("%s failed, pkg extract exe(%s) not exist", op, args.pkg_extract_exe));
    return tessary::FileNotExistErr;
  }
  if (check_package && !lexists(args.arg_pkg_path_val)) {
    vlog()->logError(fmt("%s failed, arg_pkg_path_val(%s) not exist", op, args.arg_pkg_path_val));
    return tessary::PkgPathNotExistErr;
  }
  return 0;
}

void EachPackerOption(std::vector<std::string>& cmd, std::string_view name,
                      const std::function<void(std::string&)>& fn) {
  for (size_t i = 2; i + 1 < cmd.size(); ++i) {
    if (cmd[i].empty() || cmd[i][0] != '-') continue;
    const std::string opt = support::py::lower(std::string_view(cmd[i]).substr(1));
    if (opt == "input" || opt == "info" || opt == "dir") {
      if (opt == name) fn(cmd[i + 1]);
      ++i;
    }
  }
}

std::string PackerOption(std::vector<std::string> cmd, std::string_view name) {
  std::string value;
  EachPackerOption(cmd, name, [&](std::string& v) { value = v; });
  return value;
}

std::vector<std::string> PkgPackerCommand(const Configuration& args) {
  std::vector<std::string> cmd{args.pkg_extract_exe};
  cmd.insert(cmd.end(), args.pkg_extract_para_list.begin(), args.pkg_extract_para_list.end());
  return cmd;
}

namespace {

// The package the packer read: the same file before and after it ran, and
// the one every extraction of the run read. 0, or the refusal.
int64_t judge_package(const Args& args, const std::string& op, const std::optional<RunLedger::Package>& before) {
  const std::string& path = args.arg_pkg_path_val;
  if (!before) return 0;  // none to read: the packer's own answer stands
  if (support::package_record::At(path) != before)
    return refuse(fmt("%s failed, the package %s changed while it was extracted: run the step again", op, path),
                  tessary::FileCheckErr);
  if (!RunLedger::Of(args)->extracted(*before))
    return refuse(fmt("%s failed, the package %s is not the one an earlier step of this run extracted: run the "
                      "package again from its first step",
                      op, path),
                  tessary::ParameterError);
  return 0;
}

}  // namespace

int64_t PkgPackerRun(const Args& args, const std::string& op, const StagedCheck& check) {
  const std::vector<std::string> cmd = PkgPackerCommand(args);
  const std::optional<RunLedger::Package> package = support::package_record::At(args.arg_pkg_path_val);
  Staging staging(args, cmd);
  // Nothing of the packer writes once its output is put in place, nor once
  // the host has ended: the runner ends its whole group.
  support::ProcessResult r;
  try {
    staging.begin();
    support::ProcessOptions opts;
    opts.timeout_ms = static_cast<int>(std::min<int64_t>(GetPackerTimeLimitMs(), INT32_MAX));
    r = support::run_process(spawn_argv(staging.command()), opts);
  } catch (const std::exception&) {
    r = support::ProcessResult{support::ProcessEnd::NotStarted, 0};
  }
  const std::string room = r.end == support::ProcessEnd::Exited && r.value != 0 && package
                               ? staging.short_of_room(package->id.size)
                               : std::string();
  if (int64_t ret = judge(r, op, cmd, room); ret != 0) return ret;
  if (int64_t ret = judge_package(args, op, package); ret != 0) return ret;
  if (int64_t ret = staging.commit(op, check); ret != 0) return ret;
  // From the commit until this is written the folder records no package: a
  // dump outside a run refuses meanwhile.
  if (package) {
    try {
      support::package_record::Record(args.pkg_extract_dir, *package);
    } catch (const std::exception& e) {
      vlog()->logError(fmt("%s the package the extraction read not recorded, %s: its sync record is refused outside "
                           "a run",
                           op, e.what()));
    }
  }
  vlog()->logDebug(fmt("%s file updated", op));
  return 0;
}

}  // namespace vantrel
