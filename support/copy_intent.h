#pragma once
// The intent record of a set of files replaced together: before the first
// rename onto a name, the writer lists (and syncs to disk) every name it is
// about to replace and where the old file is kept meanwhile (a second name
// in the private area of the name's folder). The record stands, under the
// writer's exclusive flock, until every check of the set is done. Whoever
// finds a record no live writer holds (a writer killed mid-set) puts every
// kept old file back, or, where the old files are gone and every new file
// stands, lets the set stand: the folders hold all old or all new files.
#include <optional>
#include <string>
#include <vector>

namespace support::copy_intent {

// The record's file in an area.
inline constexpr char kIntentName[] = "intent.json";

// One name of a set: the path replaced (absolute), the old file's second
// name ("" where nothing stood), and the new file (device and inode) that
// the rename puts there.
struct Entry {
  std::string target, kept;
  uint64_t dev = 0, ino = 0;
};

// A second name for the file standing at `target`, made in `area` (the
// private area of its folder): ".<name>.old-" and six letters or digits.
std::string KeepOld(const std::string& target, const std::string& area);

// The set's record, written (and synced) into each of `areas` (private areas,
// made already) and held under flock while the object lives. A record not
// cleared stays for a recovery.
class Record {
 public:
  Record(const std::vector<std::string>& areas, const std::vector<Entry>& entries);
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  // The set is over (put in place and checked, or put back): the records go.
  void Clear();

 private:
  std::vector<std::string> files_;
  std::vector<int> fds_;
};

// What a look at a folder found.
struct Recovery {
  enum class Kind { None, PutBack, Finished, Busy, Broken } kind = Kind::None;
  std::string record;  // the record file found
  std::string text;    // what was done or is in the way, with the way out
};

// The record in the area of `dir`, if one stands: put right as above when
// no live writer holds it, waiting a bounded while for one that does (Busy
// when it still does then; Broken when neither the old
// nor the new files stand whole, or the record cannot be read).
Recovery Recover(const std::string& dir);
// Recover() for each folder (each once); the findings other than None.
std::vector<Recovery> RecoverAll(const std::vector<std::string>& dirs);

// Removes the second names of old files in `area` that no record lists (a
// writer killed after its record went). Only where no writer can be at work.
std::vector<std::string> SweepKept(const std::string& area);

}  // namespace support::copy_intent
