/*
 * Makes the replacement of several files recoverable when the writer dies midway. A writer gives
 * each old file a second name with KeepOld, then constructs a Record, which puts the same JSON
 * into each area under an flock; the renames onto the targets come after that, and Clear ends the
 * set. Recover locks every record the set lists, puts the old files back or else accepts the new
 * ones, and removes the records last. The flock is what tells a live writer from a dead one, since
 * the kernel drops it once the last descriptor closes.
 */
#include "support/copy_intent.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "support/errors.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/host_boundary.h"
#include "support/json.h"
#include "support/pypath.h"
#include "support/site_area.h"

namespace support::copy_intent {

namespace pp = support::pypath;

namespace {

constexpr char kKeptMark[] = ".old-";
constexpr size_t kLetters = 6;
constexpr uint64_t kReadLimit = 1 << 20;

// A file's own fsync does not cover its name, so renames and unlinks need the folder synced to
// survive a crash.
void sync_dir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) throw_os_error(errno, dir);
}

// The shortest match has 13 characters, as in ".a.old-Ab12Cd": a dot, one character of the name,
// the mark of 5 and 6 letters or digits.
bool is_kept_name(const std::string& name) {
  constexpr size_t mark = sizeof kKeptMark - 1;
  if (name.size() < 2 + mark + kLetters || name[0] != '.') return false;
  if (name.compare(name.size() - kLetters - mark, mark, kKeptMark) != 0) return false;
  return std::all_of(name.end() - kLetters, name.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

struct Stat {
  bool there = false;
  struct stat st {};
};
// Uses lstat, so a symbolic link is judged itself and not the file it points to.
Stat stat_of(const std::string& path) {
  Stat s;
  s.there = ::lstat(path.c_str(), &s.st) == 0;
  return s;
}

// A rename keeps device and inode, so an entry recorded before the rename still identifies the new
// file after it.
bool is_new(const Stat& s, const Entry& e) { return s.there && s.st.st_dev == e.dev && s.st.st_ino == e.ino; }

// How long a recovery waits for a live writer's set to end.
constexpr auto kWriterWait = std::chrono::seconds(20);

// The records a recovery holds, each locked once its writer is done, or not at all.
struct Locks {
  // Holds the locks until recover() returns, which covers the removal of the records too.
  std::vector<Fd> fds;
  // False when a live writer holds `record`; true also where none stands.
  bool take(const std::string& record) {
    Fd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      // Nothing is added to fds here, so still() afterwards answers false when this was the first
      // record.
      if (errno == ENOENT) return true;
      throw_os_error(errno, record);
    }
    // A live writer's set ends within its renames and checks: wait for it
    // a bounded while, then the record is gone or is a killed run's. The
    // host's interruption or end stops the wait as any lock's.
    const auto until = std::chrono::steady_clock::now() + kWriterWait;
    // Polls without blocking, every 5 ms, because a blocking flock could observe neither the
    // deadline nor a stop of the call.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) throw_os_error(errno, record);
      if (std::chrono::steady_clock::now() >= until) return false;
      if (line_must_stop()) throw WaitStopped("the wait for a lock was stopped");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fds.push_back(std::move(fd));
    return true;
  }
  // Whether the name `record` still stands for the file locked last.
  bool still(const std::string& record) const {
    // The writer may have unlinked the record, or another may have renamed a new one onto the
    // name, between the open and the lock. A lock on that old inode guards nothing, so the name
    // must still lead to it.
    struct stat a {}, b {};
    return !fds.empty() && ::fstat(fds.back().get(), &a) == 0 && ::lstat(record.c_str(), &b) == 0 &&
           same_file(a, b);
  }
};

struct Parsed {
  std::vector<std::string> records;
  std::vector<Entry> entries;
};

// False for a file that cannot be read, a field of the wrong type or an empty list of files. `out`
// may be partly filled by then and must not be used.
bool parse(const std::string& record, Parsed& out) {
  try {
    const Json doc = Json::parse(read_text_file(record, kReadLimit));
    for (const JsonView r : doc.get("records").items())
      if (r.is_string()) out.records.push_back(r.as_string());
    for (const JsonView f : doc.get("files").items()) {
      Entry e;
      const JsonView target = f.get("target"), kept = f.get("kept"), dev = f.get("dev"), ino = f.get("ino");
      if (!target.is_string() || !kept.is_string() || !dev.is_string() || !ino.is_string()) return false;
      e.target = target.as_string();
      e.kept = kept.as_string();
      // Both numbers are stored as strings, which keeps all 64 bits whatever a JSON number can
      // hold; text that is no number makes stoull throw, and the handler below turns that into
      // false.
      e.dev = std::stoull(dev.as_string());
      e.ino = std::stoull(ino.as_string());
      out.entries.push_back(std::move(e));
    }
  } catch (const std::exception&) {
    return false;
  }
  return !out.entries.empty();
}

std::string names(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) out += (out.empty() ? "" : ", ") + e.target;
  return out;
}

// Whether every old file can go back: kept where the new one stands.
bool can_put_back(const std::vector<Entry>& entries) {
  // One entry blocks the way back only if its new file stands, an old file existed and the kept
  // name is gone. An entry whose new file is not at the target passes: it was not renamed yet, or
  // is already back.
  return std::all_of(entries.begin(), entries.end(), [](const Entry& e) {
    return !is_new(stat_of(e.target), e) || e.kept.empty() || stat_of(e.kept).there;
  });
}

// Whether the last new file of every name stands.
bool all_new(const std::vector<Entry>& entries) {
  // A later entry for the same target overwrites the earlier one. With inode 10 and then 11 listed
  // for one name, only 11 has to stand, as its rename displaced 10.
  std::map<std::string, const Entry*> last;
  for (const Entry& e : entries) last[e.target] = &e;
  return std::all_of(last.begin(), last.end(), [](const auto& p) { return is_new(stat_of(p.first), *p.second); });
}

// Can be run again after being killed partway, since entries already undone are passed over. For a
// name listed with K1 and then K2, K2 is renamed onto it first and K1 last, which leaves the
// oldest file.
void put_back(const std::vector<Entry>& entries) {
  // Backwards: a name listed twice gets its first old file back.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const Entry& e = *it;
    // Nothing stood here before, so undoing means deleting, but only while the file is still the
    // one the set put there.
    if (e.kept.empty()) {
      if (is_new(stat_of(e.target), e) && ::unlink(e.target.c_str()) != 0) throw_os_error(errno, e.target);
      continue;
    }
    const Stat kept = stat_of(e.kept);
    if (!kept.there) continue;  // never renamed over, or back already
    if (::rename(e.kept.c_str(), e.target.c_str()) != 0) throw_os_error(errno, e.target);
    // Two names of one file: the rename left both.
    if (stat_of(e.kept).there) ::unlink(e.kept.c_str());
  }
}

// A failed unlink is passed over; the name left behind is one SweepKept can remove later.
void drop_kept(const std::vector<Entry>& entries) {
  for (const Entry& e : entries)
    if (!e.kept.empty()) ::unlink(e.kept.c_str());
}

void sync_folders(const std::vector<Entry>& entries) {
  std::set<std::string> dirs;
  for (const Entry& e : entries) dirs.insert(pp::dirname(e.target));
  for (const std::string& d : dirs) sync_dir(d);
}

void remove_records(const std::vector<std::string>& records) {
  for (const std::string& r : records) {
    if (::unlink(r.c_str()) != 0 && errno != ENOENT) throw_os_error(errno, r);
    sync_dir(pp::dirname(r));
  }
}

Recovery recover(const std::string& record) {
  // Starts out as Broken, so the two failing paths below only have to fill in the text.
  Recovery out{Recovery::Kind::Broken, record, {}};
  Locks locks;
  const char* busy = ": a package run of a live process is replacing the files it lists; run again once it ends";
  if (!locks.take(record)) return {Recovery::Kind::Busy, record, record + busy};
  if (!locks.still(record)) return {};  // the writer ended meanwhile
  Parsed set;
  if (!parse(record, set)) {
    out.text = record + " is no record of a set of files the tool can read: the files it names may be of two "
                        "package runs; remove it, and run the package again";
    return out;
  }
  // The first record is skipped because flock treats a second open of the same file as a rival:
  // this would wait for its own lock and report Busy.
  for (const std::string& r : set.records)
    if (r != record && !locks.take(r)) return {Recovery::Kind::Busy, record, r + busy};
  // Putting back is tried first; the new files are accepted only when some old file can no longer
  // return.
  if (can_put_back(set.entries)) {
    put_back(set.entries);
    out = {Recovery::Kind::PutBack, record,
           record + ": a package run was killed while it replaced " + names(set.entries) +
               "; the files it replaced are put back as they were"};
  } else if (all_new(set.entries)) {
    drop_kept(set.entries);
    out = {Recovery::Kind::Finished, record,
           record + ": a package run was killed once it had put " + names(set.entries) +
               " in place; they stand as it put them"};
  } else {
    out.text = record + ": a package run was killed while it replaced " + names(set.entries) +
               ", and neither the old nor the new files all stand: run the package again";
    return out;
  }
  // The folders must be on disk before the records go, or a crash could leave a half-restored set
  // with no record to repair it from.
  sync_folders(set.entries);
  // The record normally lists itself as well, so its name may come up twice; remove_records
  // tolerates the ENOENT of the second unlink.
  set.records.push_back(record);
  remove_records(set.records);
  return out;
}

}  // namespace

namespace {

// `make` tried on `stem` + six letters or digits until a name is free.
std::string unique_name(const std::string& stem, const std::function<bool(const std::string&)>& make) {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char pick[kLetters];
    if (::getrandom(pick, sizeof pick, 0) != static_cast<ssize_t>(sizeof pick)) throw_os_error(errno, stem);
    std::string name = stem;
    // There are 62 characters to choose from, so a byte of 200 gives 200 % 62 = 14, the letter O.
    for (unsigned char c : pick) name += letters[c % (sizeof letters - 1)];
    if (make(name)) return name;
    if (errno != EEXIST) throw_os_error(errno, name);
  }
  throw_os_error(EEXIST, stem);
}

// The record's bytes in a new file of the area, synced and renamed to
// `file`; its descriptor, holding the flock, is kept in `fds`.
void write_record(const std::string& file, const std::string& text, std::vector<int>& fds) {
  // The flock belongs to the open file and follows it through the rename, so the record appears
  // under its final name already complete and locked.
  const std::string area = pp::dirname(file);
  int fd = -1;
  // A replacement temporary's name: swept once its writer is gone.
  const std::string tmp = unique_name(pp::join(area, std::string(".") + kIntentName + ".rpl-"), [&](const auto& n) {
    fd = ::open(n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd >= 0;
  });
  // Handed over before anything below can throw, so that the Record constructor closes it on
  // failure.
  fds.push_back(fd);
  try {
    if (::flock(fd, LOCK_EX) != 0) throw_os_error(errno, tmp);
    write_all(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), tmp);
    if (::fsync(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) throw_os_error(errno, file);
    // Makes the record's name durable before the caller goes on to replace files.
    sync_dir(area);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

}  // namespace

// A hard link keeps the old file's inode and content without copying, which requires the area to
// be on the target's filesystem.
std::string KeepOld(const std::string& target, const std::string& area) {
  const long most = ::pathconf(area.c_str(), _PC_NAME_MAX);
  std::string name = pp::basename(target);
  // The additions take 1 + 5 + 6 = 12 bytes, so a limit of 255 leaves 243 for the name; a longer
  // one is cut.
  const size_t room = static_cast<size_t>(most > 0 ? most : 255) - (1 + sizeof kKeptMark - 1 + kLetters);
  if (name.size() > room) name.resize(room);
  return unique_name(pp::join(area, "." + name + kKeptMark),
                     [&](const std::string& kept) { return ::link(target.c_str(), kept.c_str()) == 0; });
}

Record::Record(const std::vector<std::string>& given, const std::vector<Entry>& entries) {
  std::vector<std::string> areas = given;
  std::sort(areas.begin(), areas.end());
  // A repeated area would have its second record renamed over the first, leaving a lock on a file
  // without a name.
  areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
  Json records = Json::array(), files = Json::array();
  // Each record lists all of them, so a recovery that starts from one folder can lock and remove
  // the rest.
  for (const std::string& a : areas) records.push(Json::string(pp::join(a, kIntentName)));
  for (const Entry& e : entries) {
    Json o = Json::object();
    o.add("target", Json::string(e.target));
    o.add("kept", Json::string(e.kept));
    o.add("dev", Json::string(std::to_string(e.dev)));
    o.add("ino", Json::string(std::to_string(e.ino)));
    files.push(std::move(o));
  }
  Json doc = Json::object();
  doc.add("records", std::move(records));
  doc.add("files", std::move(files));
  const std::string text = doc.print(true) + "\n";
  try {
    for (const std::string& a : areas) {
      // Entered before the write, so Clear also removes a record whose rename succeeded but whose
      // folder sync failed.
      files_.push_back(pp::join(a, kIntentName));
      write_record(files_.back(), text, fds_);
    }
  } catch (...) {
    Clear();
    // The destructor does not run for a constructor that throws, so the descriptors are closed
    // here.
    for (int fd : fds_) ::close(fd);
    throw;
  }
}

// Closing ends the flocks. Records not cleared stay on disk, and a recovery can then lock them.
Record::~Record() {
  for (int fd : fds_) ::close(fd);
}

void Record::Clear() {
  // Each name goes while its flock is held: a recovery that waited finds none.
  for (const std::string& f : files_) {
    ::unlink(f.c_str());
    // The name is already unlinked, and Clear also runs inside the constructor's handler, where a
    // throw would replace the original failure.
    try {
      sync_dir(pp::dirname(f));
    } catch (const std::exception&) {
    }
  }
  files_.clear();
}

Recovery Recover(const std::string& dir) {
  const std::string record = pp::join(site_area::Of(dir), kIntentName);
  if (!stat_of(record).there) return {};
  try {
    return recover(record);
  } catch (const WaitStopped&) {
    // A stopped wait goes on to the caller and is not reported as a Broken record.
    throw;
  } catch (const std::exception& e) {
    return {Recovery::Kind::Broken, record,
            record + ": the files of a killed package run could not be put back (" + e.what() +
                "): mend the cause, and run again"};
  }
}

std::vector<Recovery> RecoverAll(const std::vector<std::string>& dirs) {
  std::vector<Recovery> out;
  std::set<std::string> seen;
  for (const std::string& d : dirs) {
    const std::string dir = pp::normpath(pp::abspath(pp::to_native(d.empty() ? "." : d)));
    // Compared after normalising, so that different spellings of one folder are looked at once.
    if (!seen.insert(dir).second) continue;
    if (Recovery r = Recover(dir); r.kind != Recovery::Kind::None) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> SweepKept(const std::string& area) {
  std::vector<std::string> removed;
  // While a record stands, a kept name may be the last one the old file has, so nothing is swept.
  if (stat_of(pp::join(area, kIntentName)).there) return removed;
  struct CloseDir {
    void operator()(DIR* p) const { ::closedir(p); }
  };
  std::unique_ptr<DIR, CloseDir> d(::opendir(area.c_str()));
  if (!d) return removed;
  while (dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (!is_kept_name(name)) continue;
    const std::string p = pp::join(area, name);
    const Stat s = stat_of(p);
    if (s.there && S_ISREG(s.st.st_mode) && ::unlink(p.c_str()) == 0) removed.push_back(p);
  }
  return removed;
}

}  // namespace support::copy_intent
