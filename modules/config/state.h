#pragma once
// The configuration module's one state per process: the section records, the
// line table, the image lists of the last load and a few scalars.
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

// The records a load fills: the section records, the line table, the image
// lists and the remembered digest.
struct StateRecords {
  // The remembered digest of the first unchanged load of the process.
  std::optional<support::Bytes> hisdigesetval;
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
  support::RecordList<TResidentImg> appended_resimg_list;
  std::set<std::string> apndresimg_loadskip_set;
  support::RecordList<TFleximg> flexflist;
  support::RecordList<TPkgFlximg> pkgflxf_list;
  LineConfig lineconfig;
};

struct QuilletState : StateRecords {
  std::string hisdigestname = "cfg.digest";
  std::optional<std::string> TopCfgFile;  // under the path rules' own lock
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

// The process's state; loads change it only under the top module's global
// lock, and nothing outside a load reads its records.
QuilletState& state();

// Publishes a copy of the records as they stand (at the end of a load, under
// its lock): what the host reads next.
void PublishState();
// Publishes the records when the scope ends, however it ends.
struct PublishStateAtExit {
  PublishStateAtExit() = default;
  PublishStateAtExit(const PublishStateAtExit&) = delete;
  PublishStateAtExit& operator=(const PublishStateAtExit&) = delete;
  ~PublishStateAtExit() { PublishState(); }
};
// The host's records, under the host's lock: one object of each for the
// process, brought to the last published load when a newer one is there.
// A load never touches them, so a host thread may hold and read them while
// another loads; a host write stays until the next published load.
StateRecords& HostStateRecords();
// The module's log channel "Para".

}  // namespace quillet
