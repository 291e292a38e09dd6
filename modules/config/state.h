#pragma once
// The configuration module's records (the section records, the line table,
// the image lists of a load) and its few facts of the process.
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "args/record_log.h"
#include "args/section_records.h"
#include "platform/ventry.h"
#include "product/loader_sections.h"
#include "support/bytes.h"
#include "config/record_names.h"

namespace quillet {

// The records a load fills: the section records, the line table and the
// image lists.
struct StateRecords {
  FlxFLNotExistErrInfo t_flxfile_not_exit_errinfo;

  Tconfig config;
  StorageCfg storage_cfg;
  PackageInfo package_info;
  TSecurity security;
  TAgimg agimg;
  TBlimg blimg;
  TBl2img bl2img;
  TSysimg sysimg;
  TCPSysimg cp_sysimg;
  TControl control;
  std::vector<TResidentImg> appended_resimg_list;
  std::set<std::string> apndresimg_loadskip_set;
  std::vector<TFleximg> flexflist;
  std::vector<TPkgFlximg> pkgflxf_list;
  LineConfig lineconfig;
};

// The module's own facts beside the records: names, the CJK marker's state
// and the sections never taken as resident images.
struct QuilletState {
  std::string hisdigestname = "cfg.digest";
  const std::string chinese_bytes_exp = "[\u4e00-\u9fa5]";
  // 0: marker not looked for yet; 1: CJK allowed; 2: forbidden. Also
  // reached from host threads outside a load, so atomic.
  std::atomic<int> chinese_legal_stat = 0;
  // Sections never taken as resident-image sections.
  const std::set<std::string> nonapnd_resimg_sect_filterset = {
      "DEFAULT", corrand::kSectConfig, corrand::kSectPackage, corrand::kSectAgentboot, corrand::kSectStorage,
      corrand::kSectBootloader, corrand::kSectBootld2, corrand::kSectSystem, corrand::kSectCpSystem,
      corrand::kSectControl};
};

// The process's facts; a forked child gets them new, with the parent's CJK
// marker state.
QuilletState& state();

// The module records as the last load (or host call on a section) left them:
// never null, never changed, the same object until the next commit; a load
// starts from a copy and hands its own on.
std::shared_ptr<const StateRecords> CommittedRecords();
// Makes `records` the module's records, what the host reads next; waits for
// a host edit in progress.
void CommitRecords(std::shared_ptr<const StateRecords> records);

// A host call on the records outside a load: a copy of the committed ones,
// committed when the scope ends, however it ends; one edit at a time.
class RecordsEdit {
 public:
  RecordsEdit();
  ~RecordsEdit();
  RecordsEdit(const RecordsEdit&) = delete;
  RecordsEdit& operator=(const RecordsEdit&) = delete;
  StateRecords& records() { return *records_; }

 private:
  std::shared_ptr<StateRecords> records_;
};

// The digest the log gate remembered for the process (the first unchanged
// load's), whether or not that load was committed.
std::optional<support::Bytes> RememberedDigest();
void RememberDigest(const support::Bytes& digest);

}  // namespace quillet
