#pragma once
// One package run's ledger: what the run may replace. Made at the run's
// first step from the configuration as it then stands and kept in the run's
// step machine, so that a config.ini the run itself rewrites changes nothing
// of it. A run may replace or remove what stands at a name only when nothing
// does, or when it is still a file a run put there (the folder's run record,
// run_record.h, read at each check, so that another line's run counts as
// well); the configured image of a section only by that section's draw
// copy; never the package, the packer, the configuration, product or key
// files, nor the run records and sync logs. The kept files are those the
// kept paths name at each check, matched by identity, so another name of one
// (a hard link, a symbolic link) is kept as well. Everything else is the
// site's.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "config/regen.h"
#include "package/run_record.h"
#include "package/vantrel.h"
#include "product/corrand.h"
#include "support/files.h"
#include "support/package_record.h"
#include "support/process_lock.h"

namespace vantrel {

// What an image-information file lists: its image files (plain names only)
// with their SHA-256 ("" when not given) and its "imagepath". `read` stays
// false when the file is no readable list.
struct Listing {
  std::vector<std::string> files, hashes;
  std::string imagepath;
  bool read = false;
};
Listing ListingOf(const std::string& info);
// The same of the file a walk found, read through a descriptor of it.
Listing ListingOf(const support::WalkedName& info);

// Who replaces a file: the extraction's commit, a copy (regeneration and
// sync copies), or the draw copy of one section's image.
enum class LedgerUse { Extract, Copy, Draw };

class RunLedger : public corrand::RunLedgerSlot {
 public:
  // Outside a run (`in_run` false) only the kept files are refused.
  RunLedger(const Args& args, bool in_run);
  // A new ledger in the run's step machine: the run's first step.
  static void Start(const Args& args);
  // The run's ledger (made now when the run has none yet); a call outside a
  // run gets one of its own.
  static std::shared_ptr<RunLedger> Of(const Args& args);

  // Whether what stands at `target` (nothing there: always) may be
  // replaced; `section` names the draw copy's section. Kept: a kept or a
  // configured file, a folder, a run record or sync log; Foreign: a file no
  // run wrote (or a link), the site's. `incoming`, when given, is the file
  // that would replace it: a file no record covers that already holds its
  // bytes loses nothing and is granted (the way back for a folder whose
  // record was lost).
  enum class Grant { Yes, Kept, Foreign };
  Grant judge(const std::string& target, LedgerUse use, const std::string& section = {},
              const std::string& incoming = {}) const;
  // The same of the file a walk found at its name, read through one
  // descriptor of it (ESTALE where the name holds another file now).
  Grant judge(const support::WalkedName& target, LedgerUse use, const std::string& section = {},
              const std::string& incoming = {}) const;
  bool allows(const std::string& target, LedgerUse use, const std::string& section = {}) const {
    return judge(target, use, section) == Grant::Yes;
  }
  // Whether the file at `path` is a kept or a configured one.
  bool keeps(const std::string& path) const;
  // Whether `path` is the path of a configured image (a file there or not).
  bool configures(const std::string& path) const;
  // `target` now holds a file this run wrote.
  void wrote(const std::string& target);
  // The words of a refusal of `target`: "a file the package run keeps", "a
  // file no package run wrote", or, where the folder's run record is lost,
  // which record and what the operator may do. The record's state is the
  // one the run first met in that folder, before it wrote there.
  std::string refusal(Grant g, const std::string& target) const;
  // Puts config.ini back as the run found it when the run made its ledger,
  // where it changed since (a rewrite of the run's) and the run has put no
  // image in place yet (from then on config.ini is the one that names the
  // run's images). Its bytes were read, and are put back, through the walk
  // its writers take, and only at the place they were read from. True when
  // put back; from then on the run is over (restored()). Throws when it
  // cannot be (the name leads elsewhere now, or config.ini was not kept).
  bool RestoreConfig();
  bool restored() const { return restored_; }
  // A sync set of the run's images now stands in place.
  void placed_images() { images_placed_ = true; }
  // The run's package: its path, identity and SHA-256, fixed once by the
  // step that first admits one (an extraction of the run read it, or the
  // step found it extracted already); every later step compares it.
  using Package = support::package_record::Package;
  // An extraction of the run read `p`: false, and nothing noted, where an
  // earlier extraction of the run read another package.
  bool extracted(const Package& p);
  // A step that extracted nothing admitted the package at the path: the
  // file there now, which holds the package the folder's last extraction
  // read where one is recorded. "" once fixed (or fixed already), else the
  // refusal's words.
  std::string admit(const Configuration& args);
  // "" while the file at the path holds the run's package (a copy of it put
  // back holds it) or none is fixed yet, else the refusal's words.
  std::string other_package(const Configuration& args) const;
  std::optional<Package> package() const;

 private:
  struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
  };
  struct Configured {
    std::string section;
    FileId id;
  };
  // The SHA-256 of the file judged, read once when first asked ("" where
  // it cannot be read).
  class FileDigest {
   public:
    explicit FileDigest(std::function<std::string()> read) : read_(std::move(read)) {}
    const std::string& value() const;
    bool is(const std::string& hex) const;  // either case
   private:
    std::function<std::string()> read_;
    mutable std::optional<std::string> sha_;
  };
  static std::vector<FileId> ids_of(const std::string& path);
  std::optional<Grant> judge_name(const std::string& target, const struct stat* st) const;
  Grant judge_file(const std::string& target, const struct stat& st, const std::vector<FileId>& ids,
                   const FileDigest& sha, LedgerUse use, const std::string& section,
                   const std::string& incoming) const;
  void keep(const std::string& path);
  void configure(const std::string& section, const std::string& path);
  void configure_images(const Configuration& args);
  bool listed_as_extracted(const std::string& target, const FileDigest& sha) const;
  // Whether the file `st` at `target` is one this run wrote there, with the
  // bytes it wrote.
  bool wrote_here(const std::string& target, const struct stat& st, const FileDigest& sha) const;

  void current(std::vector<FileId>& keep, std::vector<Configured>& configured) const;
  // The state of the record of the folder holding `path` when the run first
  // looked there.
  run_record::RecordState record_state(const std::string& path) const;

  bool in_run_;
  std::vector<std::string> keep_paths_, info_paths_;
  std::vector<std::pair<std::string, std::string>> configured_paths_;  // section, file
  mutable support::ProcessMutex mutex_;
  // This run's files, by ledger path: the file and its SHA-256 (a file
  // rewritten in place keeps its inode, not its bytes).
  struct Written {
    FileId id;
    std::string sha256;
  };
  std::map<std::string, Written> written_;
  mutable std::map<std::string, run_record::RecordState> records_;  // by folder
  std::string cfg_path_;
  std::optional<quillet::KeptCfg> cfg_kept_;  // config.ini as the run found it
  std::string cfg_unkept_;                   // why it was not kept, where it was not
  bool restored_ = false;
  bool images_placed_ = false;
  std::optional<Package> package_;
};

// A copy's target the run's ledger does not allow gives an error line and
// FileCheckErr; anything else 0. `walked` is the copy's walk of `target`, the
// file judged (null where a folder on the way is not made yet: nothing stands
// there). `section` for a draw copy. `source`, when given, is the file the
// copy would put there. OSError where the walked name holds another file now.
int64_t RefuseTarget(const Args& args, const char* op, const std::string& target, const support::WalkedName* walked,
                     const char* section = nullptr, const std::string& source = {});

// The path as the ledger compares paths: absolute, its folder's links resolved
// as the writers walk them (a link another user can change left as given).
inline std::string LedgerPath(const std::string& path) { return support::package_record::RecordedPath(path); }

}  // namespace vantrel
