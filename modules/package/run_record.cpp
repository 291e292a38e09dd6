#include "package/run_record.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "package/run_area.h"
#include "package/vlog.h"
#include "support/copy_intent.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/site_area.h"
#include "support/hex.h"
#include "support/name_walk.h"
#include "support/json.h"
#include "support/pypath.h"

namespace vantrel::run_record {

namespace pp = support::pypath;

namespace {

// A record is a few lines per image; anything larger is no record of ours.
constexpr uint64_t kRecordReadLimit = 1 << 20;

// One file a run put at a name: its identity ("" before it stands there)
// and its SHA-256.
struct Stamp {
  std::string id, sha256;
  bool operator==(const Stamp&) const = default;
};
// The files by name; `rebuilt` when the record was made anew in a folder
// whose earlier record was lost.
struct Record {
  std::map<std::string, std::vector<Stamp>> files;
  bool rebuilt = false;
};

std::string record_path(const std::string& path) { return pp::join(run_area::Beside(path), kRunRecordName); }

std::string legacy_path(const std::string& rec) { return pp::join(pp::dirname(pp::dirname(rec)), kLegacyRunRecordName); }

std::string folder_of(const std::string& path) {
  const std::string dir = pp::dirname(pp::to_native(path));
  return dir.empty() ? "." : dir;
}

std::string name_of(const std::string& path) { return pp::basename(pp::to_native(path)); }

// The identity of the regular file standing at the name; "" for anything else.
std::string identity(const std::string& path) {
  struct stat st {};
  if (::lstat(pp::to_native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const support::FileIdentity id = support::identity_of_stat(st);
  return fmt("%d:%d:%d:%d", id.dev, id.ino, id.size, id.mtime_ns);
}

// One record file; false when it is no readable record.
bool read_record(const std::string& rec, Record& out) {
  struct stat st {};
  if (::lstat(rec.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  try {
    const support::Json doc = support::Json::parse(support::read_text_file(rec, kRecordReadLimit));
    const support::JsonView files = doc.get("files");
    if (!files.is_object()) return false;
    for (const support::JsonView name : files.items()) {
      if (!name.is_array()) continue;
      for (const support::JsonView s : name.items()) {
        const support::JsonView id = s.get("identity"), sha = s.get("sha256");
        if (id.is_string() && sha.is_string()) out.files[name.key()].push_back({id.as_string(), sha.as_string()});
      }
    }
    out.rebuilt = doc.get("rebuilt").is_bool() && doc.get("rebuilt").as_bool();
  } catch (const std::exception&) {
    out = Record{};
    return false;
  }
  return true;
}

// Left in the area beside the first record, so that a record removed later
// is told from one never written.
std::string seen_path(const std::string& rec) { return pp::join(pp::dirname(rec), kRunRecordSeenName); }

// The folder's record: the area's, else an older run's beside the files;
// an unreadable or foreign file counts as none. Where none is readable but
// one was there (an unreadable file, or runs.seen), the record made from
// this is a rebuilt one.
Record load(const std::string& rec) {
  Record out;
  if (support::name_exists(rec)) {
    if (!read_record(rec, out)) out.rebuilt = true;
    return out;
  }
  const std::string legacy = legacy_path(rec);
  if (!read_record(legacy, out)) out.rebuilt = support::name_exists(legacy) || support::name_exists(seen_path(rec));
  return out;
}

void store(const std::string& rec, const Record& r) {
  support::Json files = support::Json::object();
  for (const auto& [name, stamps] : r.files) {
    if (stamps.empty()) continue;
    support::Json list = support::Json::array();
    for (const Stamp& s : stamps) {
      support::Json o = support::Json::object();
      o.add("identity", support::Json::string(s.id));
      o.add("sha256", support::Json::string(s.sha256));
      list.push(std::move(o));
    }
    files.add(name, std::move(list));
  }
  support::Json doc = support::Json::object();
  doc.add("files", std::move(files));
  if (r.rebuilt) doc.add("rebuilt", support::Json::boolean(true));
  const std::string text = doc.print(true) + "\n";
  const std::string area = run_area::Make(pp::dirname(pp::dirname(rec)));
  if (!support::name_exists(seen_path(rec))) support::replace_file(seen_path(rec), std::span<const uint8_t>(), 0644,
                                                      support::AtLink::ReplaceName, area);
  struct stat st {};
  if (::lstat(rec.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw std::runtime_error(fmt("the run record %s is no file a run can replace; remove it and run again", rec));
  support::replace_file(rec, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0644,
                        support::AtLink::ReplaceName, area);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::string RecordPath(const std::string& path) { return record_path(path); }

RecordState StateOf(const std::string& path) {
  const std::string rec = record_path(path);
  Record r;
  if (read_record(rec, r)) return r.rebuilt ? RecordState::Rebuilt : RecordState::Read;
  if (support::name_exists(rec)) return RecordState::Unreadable;
  const std::string legacy = legacy_path(rec);
  if (read_record(legacy, r)) return RecordState::Read;
  if (support::name_exists(legacy)) return RecordState::Unreadable;
  // Runs wrote here once a record was seen, or (a folder no step locks)
  // once the folder has an area of ours.
  const std::string area = run_area::Beside(path);
  if (support::name_exists(seen_path(rec))) return RecordState::Missing;
  return support::name_exists(area) && !support::name_exists(pp::join(area, support::site_area::kLockName)) ? RecordState::Missing : RecordState::None;
}

std::string DigestOf(const std::string& path) {
  return support::to_hex(support::digest_file(support::DigestAlg::Sha256, pp::to_native(path)));
}

bool HasDigest(const std::string& path, const std::string& hex) {
  if (identity(path).empty()) return false;
  try {
    return DigestOf(path) == lower(hex);
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// Whether the file `file` has a SHA-256 the record lists for the name of `path`.
bool listed_digest(const std::string& path, const std::string& file) {
  std::string sha;
  try {
    sha = DigestOf(file);
  } catch (const std::exception&) {
    return false;
  }
  return Lists(path, sha);
}

}  // namespace

std::string DigestOf(const support::Fd& fd, const std::string& shown) {
  return support::to_hex(support::digest_open(support::DigestAlg::Sha256, fd, shown));
}

bool Lists(const std::string& path, const std::string& hex) {
  const Record r = load(record_path(path));
  const auto it = r.files.find(name_of(path));
  if (it == r.files.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Stamp& s) { return lower(s.sha256) == lower(hex); });
}

bool Holds(const std::string& path) {
  // By its bytes: a file rewritten in place keeps its inode, its size and,
  // within the clock's tick or set back, its time.
  return !identity(path).empty() && listed_digest(path, path);
}

bool LinksToHeld(const std::string& path) {
  const std::string name = pp::to_native(path);
  struct stat st {}, to {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  // Where the link leads, judged as every name is: a link the rule refuses is no held file.
  std::string target;
  try {
    target = support::walked_path(name);
  } catch (const std::exception&) {
    return false;
  }
  if (::lstat(target.c_str(), &to) != 0 || !S_ISREG(to.st_mode)) return false;
  return listed_digest(path, target);
}

void Expect(const std::string& path, const std::string& hex) {
  const std::string rec = record_path(path);
  Record r = load(rec);
  std::vector<Stamp>& stamps = r.files[name_of(path)];
  const Stamp s{"", lower(hex)};
  if (std::find(stamps.begin(), stamps.end(), s) != stamps.end()) return;
  stamps.push_back(s);
  store(rec, r);
}

void Stage(const support::WalkedName& target, const std::string& src) {
  const std::string dir = folder_of(target.shown);
  run_area::SweepTemps(dir);
  const std::string area = run_area::Make(dir);
  const support::FillStep copy = support::copying(src);
  support::replace_kept(
      target,
      [&](int fd, const std::string& tmp) {
        copy(fd, tmp);
        Expect(target.shown, DigestOf(tmp));
      },
      [&](const std::string&) { return area; });
}

void Put(const std::string& path) {
  const std::string rec = record_path(path);
  try {
    Record r = load(rec);
    r.files[name_of(path)] = {{identity(path), DigestOf(path)}};
    store(rec, r);
  } catch (const std::exception& e) {
    vlog()->logError(fmt("run record %s not written, %s", rec, e.what()));
  }
}

void Forget(const std::string& path) {
  const std::string rec = record_path(path);
  try {
    Record r = load(rec);
    if (r.files.erase(name_of(path)) == 0) return;
    store(rec, r);
  } catch (const std::exception& e) {
    vlog()->logError(fmt("run record %s not written, %s", rec, e.what()));
  }
}

// ---- a set of copies ------------------------------------------------------------

struct CopySet::Entry {
  std::string target;
  std::unique_ptr<support::PendingReplacement> copy;
  // the walk's folder and name, what it found there, and the copy's own file
  struct stat folder {};
  std::string leaf;
  std::optional<struct stat> found;
  struct stat made {};
  bool names(const Entry& o) const { return leaf == o.leaf && support::same_file(folder, o.folder); }
  // Another name of the old file, in the area, while the set is not kept.
  std::string old;
  bool placed = false;  // the copy stands at the name
};

CopySet::CopySet(std::vector<std::string> record_dirs) : record_dirs_(std::move(record_dirs)) {}

CopySet::~CopySet() {
  if (committed_) Restore();
}

void CopySet::Stage(const std::string& given, const std::string& src) {
  Recover({folder_of(given)});
  Stage(support::walk_name(given, support::LastLink::Keep), src);
}

void CopySet::Stage(const support::WalkedName& target, const std::string& src) {
  auto e = std::make_unique<Entry>();
  e->target = pp::to_native(target.shown);
  e->found = target.found;
  e->leaf = target.leaf;
  if (::fstat(target.dir.get(), &e->folder) != 0) support::throw_os_error(errno, target.folder);
  const std::string dir = folder_of(e->target);
  Recover({dir});
  run_area::SweepTemps(dir);
  const std::string area = run_area::Make(dir);
  e->copy = std::make_unique<support::PendingReplacement>(target, area, 0600);
  const mode_t mode = e->copy->keep_replaced(0644);
  const int fd = e->copy->fd();
  const std::string& tmp = e->copy->tmp();
  uint64_t size = 0;
  support::Fd in = support::open_regular(src, size);
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) support::throw_os_error(errno, src);
    if (n == 0) break;
    support::write_all(fd, std::span<const uint8_t>(buf, static_cast<size_t>(n)), tmp);
  }
  // The bytes are on disk before any copy of the set is put in place.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0 || ::fstat(fd, &e->made) != 0) support::throw_os_error(errno, tmp);
  Expect(e->target, DigestOf(tmp));
  entries_.push_back(std::move(e));
}

// The set's intent record: every name, the old file's second name and the
// new file, in the area of each folder the set writes into and of
// `record_dirs_`.
void CopySet::WriteIntent() {
  auto whole = [](const std::string& p) { return pp::normpath(pp::abspath(p)); };
  std::vector<support::copy_intent::Entry> list;
  std::vector<std::string> areas;
  for (const std::string& d : record_dirs_) areas.push_back(whole(run_area::Make(d)));
  for (auto& e : entries_) {
    const std::string area = whole(pp::dirname(e->copy->tmp()));
    struct stat st {};
    if (::lstat(e->target.c_str(), &st) == 0) e->old = support::copy_intent::KeepOld(e->target, area);
    if (::fstat(e->copy->fd(), &st) != 0) support::throw_os_error(errno, e->copy->tmp());
    list.push_back({whole(e->target), e->old, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    areas.push_back(area);
  }
  intent_ = std::make_unique<support::copy_intent::Record>(areas, list);
}

void CopySet::Commit() {
  committed_ = true;
  try {
    WriteIntent();
    for (size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = *entries_[i];
      // a name the set writes again holds the set's earlier copy by then
      const struct stat* held = e.found ? &*e.found : nullptr;
      for (size_t j = 0; j < i; ++j)
        if (entries_[j]->names(e)) held = &entries_[j]->made;
      e.copy->commit_onto(held);
      e.placed = true;
    }
  } catch (...) {
    Restore();
    throw;
  }
}

void CopySet::Keep() {
  committed_ = false;
  // The record goes first: a kill from here on leaves the new files.
  if (intent_) intent_->Clear();
  for (auto& e : entries_) {
    if (!e->placed) continue;
    Put(e->target);
    if (!e->old.empty()) ::unlink(e->old.c_str());  // the old file's second name goes
    e->old.clear();
  }
  intent_.reset();
}

void CopySet::Restore() {
  committed_ = false;
  bool back = true;
  // Backwards: a name the set wrote twice gets its first old file back.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    Entry* e = it->get();
    if (!e->placed) {
      if (!e->old.empty()) ::unlink(e->old.c_str());
      e->old.clear();
      continue;
    }
    const int r = !e->old.empty() ? ::rename(e->old.c_str(), e->target.c_str()) : ::unlink(e->target.c_str());
    if (r != 0) {
      back = false;
      vlog()->logError(fmt("%s not put back (%s), it holds the new copy", e->target, std::strerror(errno)));
      continue;
    }
    if (!e->old.empty()) ::unlink(e->old.c_str());  // two names of one file: the rename left both
    e->placed = false;
    e->old.clear();
  }
  // A set not put back whole keeps its record, for the next load or run.
  if (intent_ && back) intent_->Clear();
  intent_.reset();
}

void Recover(const std::vector<std::string>& dirs) {
  for (const auto& r : support::copy_intent::RecoverAll(dirs)) {
    if (r.kind == support::copy_intent::Recovery::Kind::Busy || r.kind == support::copy_intent::Recovery::Kind::Broken)
      throw std::runtime_error(r.text);
    vlog()->logWarn(r.text);
  }
}

}  // namespace vantrel::run_record
