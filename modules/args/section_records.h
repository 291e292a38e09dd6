/*
 * Holds the configuration as plain records with defaults, which the loaders fill and the line code
 * reads. Most sections take their fields from macro lists, each expanded twice: once to declare
 * the members and once to name them in RecordMembers, which gives other code a way to walk a
 * record. A compile-time check follows each list. Images and lines also compare by value and
 * answer validity or lookup questions, while the section records mostly just carry data and can be
 * reset.
 */
#pragma once
// The configuration records: one per section of config.ini (or per repeated
// item), filled by the loaders and copied into a line's parameter record.
// A field no loader has filled yet is an empty optional.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args/record_values.h"
#include "args/stor_res.h"
#include "args/args_cfg_fields.h"
#include "args/defaults.h"
#include "args/asso_fields.h"
#include "args/shared_records.h"
#include "args/trans_para.h"
#include "support/member_list.h"
#include "support/same_value.h"

namespace args {

// Section "config": serial settings and port filters.
class Tconfig {
 public:
  // Expands to one member for each field in the list. RecordMembers below expands the same list,
  // so a field added there is declared and listed together.
  ARGS_CONFIG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
  SharedRecords<USBHwidClass> embedusb_hwid_list;
};

constexpr auto RecordMembers(const Tconfig*) {
  using C = Tconfig;
  // No comma stands between the macro and the next entry because the expansion ends each of its
  // entries with one; adding a comma here would break the build.
  return support::Members{ARGS_CONFIG_FIELDS(ARGS_LIST_RECORD_MEMBER) RECORD_MEMBER(C, embedusb_hwid_list)};
}
// A member added by hand to the class must also be added to the list above, or this check stops
// the build.
static_assert(support::ListsEveryMember<Tconfig>());

// One production line.
class LinePara {
 public:
  std::string port;
  int64_t valid = 0;
  std::optional<int64_t> idx;
  // The assist port of the line, searched by IsSndAssPortExist apart from the main port.
  std::string snd_ass_port;
  // Compares all four members, so two entries for the same port with different idx are not equal.
  bool operator==(const LinePara&) const = default;
};

constexpr auto RecordMembers(const LinePara*) {
  using C = LinePara;
  return support::Members{RECORD_MEMBER(C, port), RECORD_MEMBER(C, valid), RECORD_MEMBER(C, idx), RECORD_MEMBER(C, snd_ass_port)};
}
static_assert(support::ListsEveryMember<LinePara>());

// The configured lines and their number. The list may be sparse, so look an entry up by line
// number through Line and not by indexing.
class LineConfig {
 public:
  SharedRecords<LinePara> tLineList;
  std::optional<int64_t> linenum;

  // Empties the list only; linenum keeps its value.
  void Reset() { tLineList.clear(); }
  // Stores a copy as a const object, so later changes to the argument do not reach the list and an
  // entry is changed by replacing it. A port already present is not checked for.
  void AddLine(const LinePara& tLinePara) { tLineList.push_back(std::make_shared<const LinePara>(tLinePara)); }
  // The entry of line `line`: the one whose idx is that number. The list
  // holds only the lines configured, so a position is not a line number; an
  // entry without idx (a list the host built itself) stands for the line of
  // its position. Null when the line has no entry.
  const LinePara* Line(int64_t line) const;
  // Exact, case-sensitive comparison with the main port of each entry; 1 when found, 0 otherwise
  // or for an empty list.
  int64_t IsPortExist(const std::string& portname) const;
  int64_t IsSndAssPortExist(const std::string& portname) const;
  // The entries are held by pointer, so a plain comparison would ask for the same objects;
  // SameValue is used for the list instead.
  bool operator==(const LineConfig& o) const { return support::SameValue(tLineList, o.tLineList) && linenum == o.linenum; }
};

constexpr auto RecordMembers(const LineConfig*) {
  using C = LineConfig;
  return support::Members{support::TakeAs::read,
                          RECORD_MEMBER(C, tLineList), RECORD_MEMBER(C, linenum)};
}
static_assert(support::ListsEveryMember<LineConfig>());

// Product sub-selection keys of section "package_info".
class SubSelInfo {
 public:
  ASSO_SELINFO_FIELDS(ASSO_DECLARE_RECORD_MEMBER)

  void reset() { *this = SubSelInfo(); }
};

constexpr auto RecordMembers(const SubSelInfo*) {
  using C = SubSelInfo;
  return support::Members{ASSO_SELINFO_FIELDS(ASSO_LIST_RECORD_MEMBER)};
}
static_assert(support::ListsEveryMember<SubSelInfo>());

// Section "package_info": package use and the packer's command line.
class PackageInfo {
 public:
  // The option texts below have no initialisers, so without this call a new record would hold
  // empty options where the packer's command line needs -E, -input and -info.
  PackageInfo() { load_default(); }

  ARGS_PACKAGE_INFO_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
  ASSO_PACKAGE_INFO_FIELDS(ASSO_DECLARE_RECORD_MEMBER)
  std::string arg_extract_opt;
  // The option and its value are separate fields: this one goes with arg_pkg_path_val, and by
  // default is -input.
  std::string arg_pkg_path_opt;
  std::string arg_info_path_opt;
  // Empty by default, unlike the other options, as is its value arg_extract_dir_val.
  std::string arg_extract_dir_opt;
  SubSelInfo selinfo;
  // Left alone by load_default, so it keeps its value through reset and is unset only in a new
  // record.
  std::optional<std::string> support_products_list;

  // Every field but support_products_list to its default, selinfo a new record.
  void load_default();
  void reset() { load_default(); }
  // Turns the state text into pkg_inicfg_regened_intv, for example backward_restored into 1.
  // Returns 1 for a known text; otherwise 0, with the old number kept.
  int64_t StoreAndTestRegenedV(const std::string& regened_state);
  // 1 only when package use is on and pkg_extract_exe names a regular file; the file is not run or
  // opened for this.
  int64_t valid_exe() const;
  int64_t valid_pkg() const;
};

constexpr auto RecordMembers(const PackageInfo*) {
  using C = PackageInfo;
  return support::Members{ARGS_PACKAGE_INFO_FIELDS(ARGS_LIST_RECORD_MEMBER) ASSO_PACKAGE_INFO_FIELDS(ASSO_LIST_RECORD_MEMBER) RECORD_MEMBER(C, arg_extract_opt), RECORD_MEMBER(C, arg_pkg_path_opt), RECORD_MEMBER(C, arg_info_path_opt), RECORD_MEMBER(C, arg_extract_dir_opt), RECORD_MEMBER(C, selinfo), RECORD_MEMBER(C, support_products_list)};
}
static_assert(support::ListsEveryMember<PackageInfo>());

// Section "security".
class TSecurity {
 public:
  ARGS_SECURITY_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
};

constexpr auto RecordMembers(const TSecurity*) {
  using C = TSecurity;
  return support::Members{ARGS_SECURITY_FIELDS(ARGS_LIST_RECORD_MEMBER)};
}
static_assert(support::ListsEveryMember<TSecurity>());

// Section "agentboot".
class TAgimg {
 public:
  ARGS_AGIMG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
};

constexpr auto RecordMembers(const TAgimg*) {
  using C = TAgimg;
  return support::Members{ARGS_AGIMG_FIELDS(ARGS_LIST_RECORD_MEMBER)};
}
static_assert(support::ListsEveryMember<TAgimg>());

// Section "bootloader".
class TBlimg {
 public:
  ARGS_BLIMG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
};

constexpr auto RecordMembers(const TBlimg*) {
  using C = TBlimg;
  return support::Members{ARGS_BLIMG_FIELDS(ARGS_LIST_RECORD_MEMBER)};
}
static_assert(support::ListsEveryMember<TBlimg>());

// Section "bootld2".
class TBl2img {
 public:
  // The list must keep the names blhead, bl, blskip, headaddr_check_flag and bootloader2_support,
  // since reset sets them one by one. A field added to it is not reset until reset names it too.
  ARGS_BL2IMG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)

  // Paths to the empty text, blskip unset (the loader sets it next), flags 0;
  // burnaddr kept.
  void reset();
};

constexpr auto RecordMembers(const TBl2img*) {
  using C = TBl2img;
  return support::Members{ARGS_BL2IMG_FIELDS(ARGS_LIST_RECORD_MEMBER)};
}
static_assert(support::ListsEveryMember<TBl2img>());

// Section "system".
class TSysimg {
 public:
  ARGS_SYSIMG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
};

constexpr auto RecordMembers(const TSysimg*) {
  using C = TSysimg;
  return support::Members{ARGS_SYSIMG_FIELDS(ARGS_LIST_RECORD_MEMBER)};
}
static_assert(support::ListsEveryMember<TSysimg>());

// Section "cp_system".
class TCPSysimg {
 public:
  ARGS_CP_SYSIMG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
};

constexpr auto RecordMembers(const TCPSysimg*) {
  using C = TCPSysimg;
  return support::Members{ARGS_CP_SYSIMG_FIELDS(ARGS_LIST_RECORD_MEMBER)};
}
static_assert(support::ListsEveryMember<TCPSysimg>());

// Section "storage_cfg": the storage layout.
class StorageCfg {
 public:
  ARGS_STORAGE_CFG_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
  ASSO_STORAGE_CFG_FIELDS(ASSO_DECLARE_RECORD_MEMBER)
  int64_t ap_flash_base_addr = 0x800000;

  // Assigning a new record also restores ap_flash_base_addr to 0x800000, and covers fields added
  // later without a change here.
  void reset() { *this = StorageCfg(); }
};

constexpr auto RecordMembers(const StorageCfg*) {
  using C = StorageCfg;
  return support::Members{ARGS_STORAGE_CFG_FIELDS(ARGS_LIST_RECORD_MEMBER) ASSO_STORAGE_CFG_FIELDS(ASSO_LIST_RECORD_MEMBER) RECORD_MEMBER(C, ap_flash_base_addr)};
}
static_assert(support::ListsEveryMember<StorageCfg>());

// Section "control": line control, protocol tuning and chip options.
class TControl {
 public:
  ARGS_CONTROL_FIELDS(ARGS_DECLARE_RECORD_MEMBER)
  ASSO_CONTROL_FIELDS(ASSO_DECLARE_RECORD_MEMBER)
  std::string auto_terminate_list;
  // Starts at 0, so automatic mode counts as supported until a loader says otherwise.
  int64_t automode_not_support = 0;
  std::string assist_second_port_cmd;
};

constexpr auto RecordMembers(const TControl*) {
  using C = TControl;
  return support::Members{ARGS_CONTROL_FIELDS(ARGS_LIST_RECORD_MEMBER) ASSO_CONTROL_FIELDS(ASSO_LIST_RECORD_MEMBER) RECORD_MEMBER(C, auto_terminate_list), RECORD_MEMBER(C, automode_not_support), RECORD_MEMBER(C, assist_second_port_cmd)};
}
static_assert(support::ListsEveryMember<TControl>());

// The storage constants read before the main load.
class TPreLoadPara {
 public:
  // 0x400000 is 4 MiB. The shared constant keeps this default equal to that of other users of it.
  int64_t ap_flash_size = args::kDefaultApFlashSize;
  int64_t cp_flash_size = 0x100000;
  // With the default size of 0x100000 (1 MiB) the CP flash covers 0x8800000 up to, but not
  // including, 0x8900000.
  int64_t cp_flash_base_addr = 0x8800000;
};

constexpr auto RecordMembers(const TPreLoadPara*) {
  using C = TPreLoadPara;
  return support::Members{RECORD_MEMBER(C, ap_flash_size), RECORD_MEMBER(C, cp_flash_size), RECORD_MEMBER(C, cp_flash_base_addr)};
}
static_assert(support::ListsEveryMember<TPreLoadPara>());

// An appended resident image.
class TResidentImg {
 public:
  std::string resimg_name;
  // Unset and empty both make valid return 0, but they do not compare equal.
  std::optional<std::string> filepath;
  int64_t burnaddr = 0;
  int64_t loadskip = 0;
  // -1 until an index is given, so that 0 can be a real index.
  int64_t appended_resident_idx = -1;
  std::string opt_storage_type_str;
  std::string bindtype;

  // Depends on filepath alone; loadskip is not considered, so a caller that honours it must test
  // it separately.
  int64_t valid() const;
  bool operator==(const TResidentImg&) const = default;
};

constexpr auto RecordMembers(const TResidentImg*) {
  using C = TResidentImg;
  return support::Members{support::TakeAs::read,
                          RECORD_MEMBER(C, resimg_name), RECORD_MEMBER(C, filepath), RECORD_MEMBER(C, burnaddr), RECORD_MEMBER(C, loadskip), RECORD_MEMBER(C, appended_resident_idx), RECORD_MEMBER(C, opt_storage_type_str), RECORD_MEMBER(C, bindtype)};
}
static_assert(support::ListsEveryMember<TResidentImg>());

// A flexible image; its file fixed or chosen by chip id.
class TFleximg {
 public:
  // The choice fields have their start values both here and in their initialisers; a new default
  // for one of them must go into ClrAllChoiceInfo, which runs last and wins.
  TFleximg() { ClrAllChoiceInfo(); }

  std::string flexname = "flexfile0";
  std::optional<std::string> filepath;
  // The default 0 together with an empty storage type makes a new record invalid, even if its file
  // exists.
  int64_t burnaddr = 0;
  std::string opt_storage_type_str;
  std::string bindtype;
  int64_t file_optional_or_forced = 0;
  // Excuses a missing filepath. It has no effect when the file is chosen by chip id, where
  // chocflx_lost_but_frc_valid is the flag that counts.
  int64_t lost_but_forced_valid = 0;
  // valid switches to the choice list only on exactly 1; other values fall back to filepath.
  int64_t choose_path_by_chipid = 0;
  // (chip id, choice file) pairs in configuration order.
  std::vector<std::pair<std::string, std::string>> flx_choice_item_list;
  int64_t choice_universal_data_size = 0;
  std::string select_chipid_mode;
  // One flag for the whole list: once set, it excuses each missing choice file.
  int64_t chocflx_lost_but_frc_valid = 0;
  int64_t flxchoc_allow_getattr_dbg = 0;

  int64_t IsOptStorTypeForCP() const;
  int64_t IsOptStorTypeForAP() const;
  int64_t chk_valid_for_flxchoc() const;
  // Applies its tests in order: address, then choice files or filepath, then the forced flag.
  int64_t valid() const;
  int64_t ChkLostButForceValid() const { return lost_but_forced_valid; }
  void SetLostButForceValid();
  int64_t ChkFlxChocLostButFrcValid() const { return chocflx_lost_but_frc_valid; }
  void SetFlxChocLostButFrcValid() { chocflx_lost_but_frc_valid = 1; }
  int64_t ChkFlxChoosePathByCidOn() const { return choose_path_by_chipid; }
  // Also withdraws the forced flag for choice files, but keeps lost_but_forced_valid, the name,
  // the path and the address.
  void ClrAllChoiceInfo();
  // The choice pairs compare in order, so the same pairs in another order make the records differ.
  bool operator==(const TFleximg&) const = default;
};

constexpr auto RecordMembers(const TFleximg*) {
  using C = TFleximg;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, flexname),
                          RECORD_MEMBER(C, filepath),
                          RECORD_MEMBER(C, burnaddr),
                          RECORD_MEMBER(C, opt_storage_type_str),
                          RECORD_MEMBER(C, bindtype),
                          RECORD_MEMBER(C, file_optional_or_forced),
                          RECORD_MEMBER(C, lost_but_forced_valid),
                          RECORD_MEMBER(C, choose_path_by_chipid),
                          RECORD_MEMBER(C, flx_choice_item_list),
                          RECORD_MEMBER(C, choice_universal_data_size),
                          RECORD_MEMBER(C, select_chipid_mode),
                          RECORD_MEMBER(C, chocflx_lost_but_frc_valid),
                          RECORD_MEMBER(C, flxchoc_allow_getattr_dbg)};
}
static_assert(support::ListsEveryMember<TFleximg>());

// A package flexible image.
class TPkgFlximg {
 public:
  std::string flexname = "PkgFlx0";
  std::optional<std::string> filepath;
  int64_t burnaddr = 0;
  std::string opt_storage_type_str;
  // A text beginning with PKGFLXEF marks external storage and lets valid accept address 0.
  std::string bindtype;

  // Unlike TFleximg, address 0 is accepted for ap_flash and cp_flash, but not for an empty storage
  // type unless bindtype allows it. The file must exist; there is no forced flag.
  int64_t valid() const;
  bool operator==(const TPkgFlximg&) const = default;
};

constexpr auto RecordMembers(const TPkgFlximg*) {
  using C = TPkgFlximg;
  return support::Members{support::TakeAs::read,
                          RECORD_MEMBER(C, flexname), RECORD_MEMBER(C, filepath), RECORD_MEMBER(C, burnaddr), RECORD_MEMBER(C, opt_storage_type_str), RECORD_MEMBER(C, bindtype)};
}
static_assert(support::ListsEveryMember<TPkgFlximg>());

}  // namespace args
