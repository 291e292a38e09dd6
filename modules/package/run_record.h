#pragma once
// What package runs put in place, kept by the runs themselves: a record file
// "runs.json" in the private area of each folder a run writes into
// (run_area.h), replaced whole at each change. A folder an older run wrote
// into may hold its record as ".img.runs.json" beside the files: it is read
// while the area holds none, and left as it is. For each name of the folder it lists the files a run put there:
// identity (device, inode, size, modification time in ns) and SHA-256. A run
// notes the digest of a file before it puts the file in place and the
// file's identity after, so that a run killed between the two leaves both
// the old and the new file accepted. The sync logs are records for people;
// nothing here reads them.
#include <memory>
#include <string>
#include <vector>

#include "support/copy_intent.h"
#include "support/name_walk.h"

namespace vantrel {

inline constexpr char kRunRecordName[] = "runs.json";
inline constexpr char kLegacyRunRecordName[] = ".img.runs.json";
// Beside the record once one was written.
inline constexpr char kRunRecordSeenName[] = "runs.seen";

namespace run_record {

// The record of the folder holding `path`: readable (or none yet, in a
// folder no run wrote into), missing where runs wrote, unreadable, or
// readable but made anew after the folder's earlier record was lost (a
// record written where none was readable though one had been: an unreadable
// file stood there, or runs.seen).
enum class RecordState { Read, None, Missing, Unreadable, Rebuilt };
RecordState StateOf(const std::string& path);
// The record file of the folder holding `path`.
std::string RecordPath(const std::string& path);

// Whether the file standing at `path` (the name itself: a symbolic link is
// not a file a run wrote) is a regular file the folder's record lists, by
// SHA-256 (its identity alone is not enough: a file rewritten in place
// keeps it).
bool Holds(const std::string& path);
// Whether what stands at `path` is a symbolic link to a regular file with a
// SHA-256 the folder's record lists for the name: a file a run put there,
// with a link put at its name since. A run replaces the link as a name; the
// file it leads to keeps its bytes.
bool LinksToHeld(const std::string& path);
// Whether the regular file at `path` has the SHA-256 `hex` (either case).
bool HasDigest(const std::string& path, const std::string& hex);
// The SHA-256 of the regular file at `path`, lower-case hex.
std::string DigestOf(const std::string& path);
// The same of the open file `fd` (`shown` for errors), read from where it stands.
std::string DigestOf(const support::Fd& fd, const std::string& shown);
// Whether the folder's record lists the SHA-256 `hex` for the name of `path`.
bool Lists(const std::string& path, const std::string& hex);
// A file with SHA-256 `hex` is about to be put at `path`: accepted there
// beside what the record lists already. Throws when the record cannot be
// written (nothing is put in place then).
void Expect(const std::string& path, const std::string& hex);
// Puts a copy of the regular file `src` at the name `target` walks to (its
// last link kept: a link standing at the name is replaced as a name, never
// written through), whole, in the folder the walk kept: the replacement
// temporaries a killed run left in that folder go first, and the record
// expects the copy's digest before the rename. The temporary file lies in
// the folder's private area. Put(target) settles the record. Throws on
// failure, with the name untouched.
void Stage(const support::WalkedName& target, const std::string& src);
// `path` now holds the file a run put there: the record lists that file
// alone for the name. A record that cannot be written is logged.
void Put(const std::string& path);
// Nothing a run wrote stands at `path` any longer.
void Forget(const std::string& path);

// What killed runs left half done in the areas of `dirs` put right first
// (support/copy_intent.h), each said in the log; throws with the way out
// where a live run is at work there or the set cannot be put right.
void Recover(const std::vector<std::string>& dirs);

// Copies put in place together or not at all. Stage() writes each copy
// whole (synced to disk) into a temporary file in the private area of its
// target's folder, the record expecting its digest; Commit() keeps a second
// name of each old file in the area, writes the set's intent record (in the
// areas of its folders and of `record_dirs`, where a load looks) and renames
// every copy over its name, each only while the name holds what the walk of
// it at Stage() found (ESTALE, EEXIST otherwise: the set put back); Keep()
// clears the intent, lets the old files go
// and settles the records; Restore() (and a set dropped after Commit()
// without Keep()) puts every old file back, and removes the names that stood
// empty. A process killed meanwhile leaves the intent record for the next
// load, burn or step. Stage() and Commit() throw: a failed Commit() has put
// back what it had renamed.
class CopySet {
 public:
  explicit CopySet(std::vector<std::string> record_dirs = {});
  ~CopySet();
  CopySet(const CopySet&) = delete;
  CopySet& operator=(const CopySet&) = delete;
  // The name walked here (its last link kept), or as walked already.
  void Stage(const std::string& target, const std::string& src);
  void Stage(const support::WalkedName& target, const std::string& src);
  void Commit();
  void Keep();
  void Restore();

 private:
  struct Entry;
  void WriteIntent();
  std::vector<std::string> record_dirs_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::unique_ptr<support::copy_intent::Record> intent_;
  bool committed_ = false;
};

}  // namespace run_record
}  // namespace vantrel
