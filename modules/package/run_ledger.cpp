/*
 * Decides whether a package run may replace what stands at a name, and ties the run to one package
 * and to the config.ini it began with. The constructor gathers paths, and each judgement turns
 * them into file identities afresh. Both judge overloads go through judge_name and then
 * judge_file, whose rules are tried in order until one answers. wrote feeds later judgements, and
 * RefuseTarget turns a verdict into a log line and an error code. The mutex guards the written
 * files, the record states and the package.
 */
#include "package/run_ledger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <type_traits>

#include "common/tessary.h"
#include "config/paths.h"
#include "args/args_cfg_fields.h"
#include "package/packer_run.h"
#include "package/run_area.h"
#include "package/run_record.h"
#include "package/vlog.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/name_walk.h"
#include "support/pypath.h"

namespace vantrel {

namespace pp = support::pypath;

namespace {
// A config.ini larger than this is not kept to be put back.
constexpr uint64_t kConfigReadLimit = 16 << 20;
}  // namespace

namespace {

// The caller supplies the reading, so both ListingOf overloads share one set of parsing rules and
// one way of failing.
Listing listing_in(const std::function<support::Json()>& read) {
  Listing l;
  try {
    const support::Json doc = read();
    if (!doc.view().is_object() || !doc.get("imageinfo").is_array()) return l;
    if (support::JsonView p = doc.get("imagepath"); p.is_string()) l.imagepath = p.as_string();
    for (support::JsonView item : doc.get("imageinfo").items()) {
      support::JsonView f = item.is_object() ? item.get("file") : support::JsonView();
      // An entry whose name is not one plain component is skipped, so joining a listed name to
      // imagepath cannot lead out of that folder.
      if (!f.is_string() || !pp::is_plain_component(f.as_string())) continue;
      support::JsonView h = item.get("hash");
      l.files.push_back(f.as_string());
      // A missing hash is stored as "" to keep files and hashes the same length;
      // listed_as_extracted walks both with one index.
      l.hashes.push_back(h.is_string() ? h.as_string() : std::string());
    }
    // Set last. An exception halfway leaves the names gathered so far with read still false, so
    // callers must test read before using them.
    l.read = true;
  } catch (const std::exception&) {
  }
  return l;
}

}  // namespace

Listing ListingOf(const std::string& info) {
  if (info.empty() || !support::is_regular_file(info)) return {};
  return listing_in([&] { return ReadPkgInfoDoc(info); });
}

Listing ListingOf(const support::WalkedName& info) {
  // Judges by the stat the walk took, so the name is not looked up a second time.
  if (!info.found || !S_ISREG(info.found->st_mode)) return {};
  return listing_in([&] {
    const Bytes b = support::read_found(info, support::kMaxJsonFileSize);
    return support::Json::parse(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  });
}

// Gives the identities a path stands for: the name itself and, through stat, what a link there
// leads to. A plain file yields the same pair twice, which does no harm to the searches made with
// it. An empty or absent path yields none.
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
  // A path with no file now adds nothing, and one that gains a file later in the run is covered
  // from then on.
  for (const std::string& p : keep_paths_)
    for (const FileId& id : ids_of(p)) keep.push_back(id);
  for (const auto& [section, p] : configured_paths_)
    for (const FileId& id : ids_of(p)) configured.push_back({section, id});
}

// The configured images: every path field of the image sections, and the
// two image paths no configuration key sets.
void RunLedger::configure_images(const Configuration& args) {
  // The field macros pass members of several types; the compile-time test lets the strings through
  // as paths and drops the others.
  auto note = [this](const char* section, const auto& field) {
    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>) configure(section, field);
  };
// These names must equal the section a draw copy passes in, because judge_file compares the two
// strings.
#define LEDGER_AG(atype, aname, ...) note("agentboot", args.aname);
#define LEDGER_BL(atype, aname, ...) note("bootloader", args.aname);
#define LEDGER_BL2(atype, aname, ...) note("bootloader2", args.aname);
#define LEDGER_SYS(atype, aname, ...) note("system", args.aname);
#define LEDGER_CP(atype, aname, ...) note("cp_system", args.aname);
  // The position of each macro selects the group of fields it expands for, so the order of the
  // arguments matters; ARGS_FIELD_NONE fills the groups that are left out.
  ARGS_FIELDS(ARGS_FIELD_NONE, ARGS_FIELD_NONE, ARGS_FIELD_NONE, LEDGER_AG, LEDGER_BL, LEDGER_BL2, LEDGER_SYS,
              LEDGER_CP, ARGS_FIELD_NONE, ARGS_FIELD_NONE)
#undef LEDGER_AG
#undef LEDGER_BL
#undef LEDGER_BL2
#undef LEDGER_SYS
#undef LEDGER_CP
  configure("cp_system", args.cp_syshead_biname);
  configure("xpkgd", args.xpk_prmgrcfg_path);
  // An entry without a file path becomes "", which configure drops.
  for (const auto& r : args.appended_resimg_list) configure("resident", r->filepath.value_or(""));
  for (const auto& r : args.pkgflx_list) configure("pkgflx", r->filepath.value_or(""));
}

RunLedger::RunLedger(const Args& args, bool in_run) : in_run_(in_run) {
  for (const std::string* p : {&args.arg_pkg_path_val, &args.pkg_extract_exe, &args.prmgrcfg_path, &args.keyfile,
                               &args.keyfilebl, &args.privkeyfile, &args.pubkeyfile, &args.privkeyfilebl,
                               &args.pubkeyfilebl, &args.gkeyfile, &args.gprivkeyfile, &args.gpubkeyfile})
    keep(*p);
  keep(args.ag_biname);
  keep(args.aghead_biname);
  if (auto top = quillet::GetTopCfgFile()) keep(*top);
  configure_images(args);
  for (const std::string& info : {args.arg_chk_info_path, PackerOption(PkgPackerCommand(args), "info")})
    if (!info.empty()) info_paths_.push_back(info);
  // Only a ledger made for a run keeps config.ini; for one outside a run cfg_path_ stays empty and
  // RestoreConfig does nothing.
  if (auto top = quillet::GetTopCfgFile(); top && in_run) {
    cfg_path_ = *top;
    try {
      cfg_kept_ = quillet::ReadCfgToKeep(cfg_path_, kConfigReadLimit);
    } catch (const support::OSError& e) {
      // An absent config.ini clears the path, so there is nothing to put back. Other failures keep
      // the path and the reason, and do not stop the run here; RestoreConfig reports them if it is
      // called.
      if (e.error_number == ENOENT) cfg_path_.clear();  // none a writer could rewrite
      else cfg_unkept_ = e.what();
    } catch (const std::exception& e) {
      cfg_unkept_ = e.what();
    }
  }
}

bool RunLedger::RestoreConfig() {
  // Checked before the kept copy, so a run that has placed images gets false, not an exception,
  // even where config.ini was not kept.
  if (images_placed_ || cfg_path_.empty()) return false;
  if (!cfg_kept_) throw support::ValueError(fmt("%s was not kept when the run began, %s", cfg_path_, cfg_unkept_));
  try {
    // Equal bytes mean nothing to undo. If the file cannot be read now, the exception is swallowed
    // and the kept bytes are written back.
    if (quillet::ReadCfgToKeep(cfg_path_, kConfigReadLimit).bytes == cfg_kept_->bytes) return false;
  } catch (const std::exception&) {
  }
  quillet::PutBackCfgBytes(*cfg_kept_, cfg_path_);
  // Reached only when the write back did not throw, so restored() does not report a failed
  // attempt.
  restored_ = true;
  return true;
}

void RunLedger::Start(const Args& args) {
  // Replaces a ledger already in the slot, and with it the notes of written files and the fixed
  // package.
  if (args.tRgMdSynCtl) args.tRgMdSynCtl->run_ledger = std::make_shared<RunLedger>(args, true);
}

std::shared_ptr<RunLedger> RunLedger::Of(const Args& args) {
  // Without a step machine nothing holds the ledger between calls: each call gets a new one that
  // remembers no earlier write.
  if (!args.tRgMdSynCtl) return std::make_shared<RunLedger>(args, false);
  auto& slot = args.tRgMdSynCtl->run_ledger;
  // The slot has the base type, so an empty slot and one holding some other type both fail the
  // cast and get a new ledger.
  if (auto own = std::dynamic_pointer_cast<RunLedger>(slot)) return own;
  auto made = std::make_shared<RunLedger>(args, true);
  slot = made;
  return made;
}

// The information file's listing is the packer's own record of what an
// extraction wrote: a listed image of its folder that still has the listed
// SHA-256 is an extraction's.
bool RunLedger::listed_as_extracted(const std::string& target, const FileDigest& sha) const {
  // Both sides of the comparison below go through LedgerPath, so two spellings of one path can
  // meet.
  const std::string path = LedgerPath(target);
  for (const std::string& info : info_paths_) {
    const Listing l = ListingOf(info);
    if (!l.read || l.imagepath.empty()) continue;
    // The path is compared before the hash, so the target is digested only when a listing names
    // it. An entry without a hash proves nothing and is passed over.
    for (size_t i = 0; i < l.files.size(); ++i)
      if (!l.hashes[i].empty() && LedgerPath(pp::join(l.imagepath, l.files[i])) == path && sha.is(l.hashes[i]))
        return true;
  }
  return false;
}

run_record::RecordState RunLedger::record_state(const std::string& path) const {
  const std::string folder = pp::dirname(LedgerPath(path));
  std::lock_guard lock(mutex_);
  auto it = records_.find(folder);
  // The first answer for a folder is cached and kept. If the record was Missing at the first look,
  // it stays Missing here even after the run has written a new one, so that refusal can still name
  // the cause.
  if (it == records_.end()) it = records_.emplace(folder, run_record::StateOf(path)).first;
  return it->second;
}

const std::string& RunLedger::FileDigest::value() const {
  // A failed read is cached as "" too, so the file is not tried again for this judgement.
  if (!sha_) {
    try {
      sha_ = read_();
    } catch (const std::exception&) {
      sha_ = std::string();  // unreadable: no digest matches
    }
  }
  return *sha_;
}

bool RunLedger::FileDigest::is(const std::string& hex) const {
  // The empty test comes first so that an unreadable file does not match an empty listed hash.
  return !value().empty() && ::strcasecmp(value().c_str(), hex.c_str()) == 0;
}

// Kept names and folders, and nothing there; the file itself otherwise.
std::optional<RunLedger::Grant> RunLedger::judge_name(const std::string& target, const struct stat* st) const {
  // Called for its side effect: it fixes the folder's record state in the cache. It must run
  // before the early returns below, since a granted write could change that state.
  if (in_run_ && !target.empty()) record_state(target);  // before the run writes there
  const std::string name = pp::basename(pp::to_native(target));
  // These names are refused even where nothing stands there, so the test precedes the one for an
  // absent file.
  if (name == kLegacyRunRecordName || name == kSyncLogName || name == kRunAreaName || run_area::Inside(target))
    return Grant::Kept;
  if (target.empty() || !st) return Grant::Yes;
  if (S_ISDIR(st->st_mode)) return Grant::Kept;
  // No verdict yet. Past this point the target is not empty and st is not null, which both judge
  // overloads rely on.
  return std::nullopt;
}

RunLedger::Grant RunLedger::judge(const std::string& target, LedgerUse use, const std::string& section,
                                  const std::string& incoming) const {
  struct stat st {};
  // lstat makes a dangling link count as something standing, so it is judged and not treated as a
  // free name.
  const bool stands = !target.empty() && lstat(pp::to_native(target).c_str(), &st) == 0;
  if (auto g = judge_name(target, stands ? &st : nullptr)) return *g;
  // Reads nothing yet: the file is hashed when a rule first asks, and the result is shared by the
  // rules after it.
  const FileDigest sha([&] { return run_record::DigestOf(target); });
  return judge_file(target, st, ids_of(target), sha, use, section, incoming);
}

RunLedger::Grant RunLedger::judge(const support::WalkedName& target, LedgerUse use, const std::string& section,
                                  const std::string& incoming) const {
  if (target.descriptor) throw support::OSError(EINVAL, target.shown);
  const std::string path = pp::normpath(target.path());
  const struct stat* st = target.found ? &*target.found : nullptr;
  if (auto g = judge_name(path, st)) return *g;
  // the file the walk found is the file read: its bytes through one descriptor
  std::optional<support::Fd> file;
  // Only a regular file is opened. For a link or a special file the digest below is "", so no rule
  // can grant it by its own bytes.
  if (S_ISREG(st->st_mode)) file = support::open_found(target, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Starts from the identity the walk found. For a link, the identity of the file it leads to is
  // added, so a link to a kept file is refused as well.
  std::vector<FileId> ids{{st->st_dev, st->st_ino}};
  if (S_ISLNK(st->st_mode))
    for (const FileId& id : ids_of(path)) ids.push_back(id);
  const FileDigest sha([&] { return file ? run_record::DigestOf(*file, path) : std::string(); });
  return judge_file(path, *st, ids, sha, use, section, incoming);
}

// The order of the rules decides. Kept files come first and outrank the rest; the run's own writes
// come before the configured images, so an image this run wrote may be written again by a later
// step.
RunLedger::Grant RunLedger::judge_file(const std::string& target, const struct stat& st, const std::vector<FileId>& ids,
                                       const FileDigest& sha, LedgerUse use, const std::string& section,
                                       const std::string& incoming) const {
  std::vector<FileId> kept;
  std::vector<Configured> configured;
  current(kept, configured);
  if (std::any_of(ids.begin(), ids.end(),
                  [&](const FileId& id) { return std::find(kept.begin(), kept.end(), id) != kept.end(); }))
    return Grant::Kept;
  if (!in_run_) return Grant::Yes;
  const bool regular = S_ISREG(st.st_mode);
  if (regular && wrote_here(target, st, sha)) return Grant::Yes;
  bool is_configured = false;
  // One file can be configured under several sections, so the loop goes on after a match of
  // another section: a later entry may still be the one that grants the draw copy.
  for (const Configured& c : configured)
    if (std::find(ids.begin(), ids.end(), c.id) != ids.end()) {
      // The configured image of a section is that section's draw copy's to replace.
      if (use == LedgerUse::Draw && c.section == section) return Grant::Yes;
      is_configured = true;
    }
  // A configured file is closed to an extraction and to another section's draw copy. A "system"
  // image met by a draw for "bootloader" ends here as Kept, while a plain copy goes on and must
  // prove the file by the rules below.
  if (is_configured && use != LedgerUse::Copy) return Grant::Kept;
  // Three proofs that a run put the file there: its digest in the folder's record, a link to a
  // file the record holds, or, for an extraction only, the packer's own listing.
  if ((regular && !sha.value().empty() && run_record::Lists(target, sha.value())) || run_record::LinksToHeld(target) ||
      (regular && use == LedgerUse::Extract && listed_as_extracted(target, sha)))
    return Grant::Yes;
  if (!incoming.empty() && regular) {
    try {
      // If the incoming file cannot be read, the exception is dropped and the target stays
      // Foreign, so failure refuses.
      if (sha.is(run_record::DigestOf(incoming))) return Grant::Yes;
    } catch (const std::exception&) {
    }
  }
  return Grant::Foreign;
}

// Unlike judge, this asks for no section or use: a configured image counts whichever section names
// it.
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

// Compares paths and not identities, so it can answer for a name with no file, but does not
// recognise another name of the same file.
bool RunLedger::configures(const std::string& path) const {
  const std::string at = LedgerPath(path);
  return std::any_of(configured_paths_.begin(), configured_paths_.end(),
                     [&](const auto& c) { return c.second == at; });
}

// Call it once the new file stands at its name, since identity and digest are taken from there. If
// either cannot be had, nothing is noted and the file must later be proved by other rules.
void RunLedger::wrote(const std::string& target) {
  struct stat st {};
  if (lstat(pp::to_native(target).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string sha;
  try {
    sha = run_record::DigestOf(target);
  } catch (const std::exception&) {
    return;
  }
  // Taken after the hashing, so other threads do not wait while a large image is read.
  std::lock_guard lock(mutex_);
  written_[LedgerPath(target)] = {{st.st_dev, st.st_ino}, sha};
}

bool RunLedger::wrote_here(const std::string& target, const struct stat& st, const FileDigest& digest) const {
  std::string sha;
  {
    std::lock_guard lock(mutex_);
    auto it = written_.find(LedgerPath(target));
    // The identity is compared first because it needs no reading; a file put at the name by
    // another writer normally fails here.
    if (it == written_.end() || !(it->second.id == FileId{st.st_dev, st.st_ino})) return false;
    // The hash is copied out so that the lock is released before digest.is, which may read the
    // whole file.
    sha = it->second.sha256;
  }
  return digest.is(sha);
}

std::string RunLedger::refusal(Grant g, const std::string& target) const {
  using run_record::RecordState;
  if (g == Grant::Kept) return "a file the package run keeps";
  // In a run the cached first state is used; outside one there is no cache to rely on and the
  // record is looked up now.
  const RecordState state = in_run_ ? record_state(target) : run_record::StateOf(target);
  const char* how = state == RecordState::Missing ? "is missing"
                    : state == RecordState::Unreadable ? "is unreadable"
                    : state == RecordState::Rebuilt ? "was lost and made anew"
                                                    : nullptr;
  // A record that was read, or a folder that never had one, gives no reason of its own, so the
  // plain wording is used.
  if (!how) return "a file no package run wrote";
  return fmt("a file no run can judge: its folder's run record %s %s; remove the file, or put there a file "
             "byte-identical to the package's image, and run again",
             run_record::RecordPath(target), how);
}

int64_t RefuseTarget(const Args& args, const char* op, const std::string& target, const support::WalkedName* walked,
                     const char* section, const std::string& source) {
  // A null section marks an ordinary copy. A name given without a section is therefore never
  // judged as a draw copy.
  const LedgerUse use = section ? LedgerUse::Draw : LedgerUse::Copy;
  const std::shared_ptr<RunLedger> ledger = RunLedger::Of(args);
  const std::string of = section ? section : "";
  const RunLedger::Grant g = walked ? ledger->judge(*walked, use, of, source) : ledger->judge(target, use, of, source);
  if (g == RunLedger::Grant::Yes) return 0;
  vlog()->logError(fmt("%s, target %s is %s, not replaced", op, target, ledger->refusal(g, target)));
  return tessary::FileCheckErr;
}

bool RunLedger::extracted(const Package& p) {
  std::lock_guard lock(mutex_);
  // Comparing and setting happen under one lock, so of two steps with different packages just one
  // can fix its own. The same package given twice is accepted.
  if (package_ && !(*package_ == p)) return false;
  package_ = p;
  return true;
}

std::string RunLedger::admit(const Configuration& args) {
  if (package()) return {};
  const std::string& path = args.arg_pkg_path_val;
  const std::optional<Package> now = support::package_record::At(path);
  if (!now) return fmt("the package %s cannot be read whole", path);
  const std::optional<Package> recorded = support::package_record::ExtractedInto(args.pkg_extract_dir);
  // The comparison is made only where the folder has a record; without one, the package at the
  // path is admitted as it stands.
  if (recorded && !support::package_record::Holds(now, *recorded))
    return fmt("the package %s is not the one extracted into %s (SHA-256 %s, %d bytes)", path, args.pkg_extract_dir,
               support::to_hex(recorded->sha256), recorded->id.size);
  extracted(*now);
  return {};
}

std::string RunLedger::other_package(const Configuration& args) const {
  const std::optional<Package> fixed = package();
  // With nothing fixed the test ends before the package file is looked at.
  if (!fixed || support::package_record::Holds(support::package_record::At(args.arg_pkg_path_val), *fixed)) return {};
  return fmt("the package %s is not the one this run admitted at its first package step (SHA-256 %s, %d bytes)",
             args.arg_pkg_path_val, support::to_hex(fixed->sha256), fixed->id.size);
}

// Returns a copy taken under the lock, so a caller can use it while another thread calls
// extracted.
std::optional<RunLedger::Package> RunLedger::package() const {
  std::lock_guard lock(mutex_);
  return package_;
}

}  // namespace vantrel
