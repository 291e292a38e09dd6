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

struct QuilletState {
  // The remembered digest of the first unchanged load of the process.
  std::optional<support::Bytes> hisdigesetval;
  std::string hisdigestname = "cfg.digest";
  std::optional<std::string> TopCfgFile;  // under the path rules' own lock
  const std::string chinese_bytes_exp = "[\u4e00-\u9fa5]";
  // 0: marker not looked for yet; 1: CJK allowed; 2: forbidden. Also
  // reached from host threads outside a load, so atomic.
  std::atomic<int> chinese_legal_stat = 0;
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
  // Sections never taken as resident-image sections.
  const std::set<std::string> nonapnd_resimg_sect_filterset = {
      "DEFAULT", corrand::kSectConfig, corrand::kSectPackage, corrand::kSectAgentboot, corrand::kSectStorage,
      corrand::kSectBootloader, corrand::kSectBootld2, corrand::kSectSystem, corrand::kSectCpSystem,
      corrand::kSectControl};
};

// The process's state; loads change it only under the top module's global lock.
QuilletState& state();
// The module's log channel "Para".

}  // namespace quillet
