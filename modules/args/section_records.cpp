/*
 * Answers the questions the loaders and the line code ask of the configuration records: whether an
 * image or packer can be used, which entry belongs to a line, and where the storage layout came
 * from. Results are 1 or 0 rather than bool, and lookups give null for no match. The validity
 * checks look at the disk on each call and keep no result, so an answer can change when a file
 * appears or goes.
 */
#include "args/section_records.h"

#include "args/record_log.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pytext.h"

namespace args {
namespace {

// Image files and programs must be regular files; a directory does not count.
bool is_file(const std::string& p) { return support::is_regular_file(p); }
bool exists(const std::optional<std::string>& p) { return p && is_file(*p); }

}  // namespace

// A text that does not parse is logged and gives 0xFFFFFFFF, which as int64_t is 4294967295, not
// -1; USB vendor ids have 16 bits, so it matches none.
int64_t USBHwidClass::GetVIDInt() const {
  try {
    // The listing shows vendor ids in hexadecimal.
    return support::py::parse_int(usb_vid, 16);
  } catch (const support::HostError&) {
    channel()->logError("GetVIDInt except");
    return 0xFFFFFFFF;
  }
}

void TrAssoParaClass::reset() {
  TrAssoParaClass fresh;
  // The one setting that survives a reset; the rest take the values of a new record.
  fresh.sec_dld_blimg_develop_upg_en = sec_dld_blimg_develop_upg_en;
  *this = std::move(fresh);
}

int64_t TrAssoParaClass::GetPrSelStorOvwrSup() const {
  if (select_product_support == 0) return 0;
  return select_ovwr_storcfg == 1 ? 1 : 0;
}

// Both the source and the result must fit: a layout taken from the ini file whose result is not 1
// gives 0.
int64_t TrAssoParaClass::ChkStorFrIniCfgSuc() const {
  return stor_cfg_src == args::StorFrIniCfgSrc && stor_cfg_result == 1 ? 1 : 0;
}

int64_t TrAssoParaClass::ChkStorFrPrCfgSuc() const {
  return stor_cfg_src == args::StorFrPrCfgSrc && stor_cfg_result == 1 ? 1 : 0;
}

std::shared_ptr<const args::StorResClass> TrAssoParaClass::GetExtStorByType(const std::string& stor_type_str) const {
  const auto it = stor_type_str.empty() ? ext_stor_dict.end() : ext_stor_dict.find(stor_type_str);
  return it == ext_stor_dict.end() ? nullptr : it->second;
}

int64_t LineConfig::IsPortExist(const std::string& portname) const {
  for (const auto& l : tLineList)
    if (l->port == portname) return 1;
  return 0;
}

const LinePara* LineConfig::Line(int64_t line) const {
  const auto& items = tLineList;
  for (size_t pos = 0; pos < items.size(); ++pos)
    if (items[pos] && items[pos]->idx.value_or(static_cast<int64_t>(pos)) == line) return items[pos].get();
  return nullptr;
}

int64_t LineConfig::IsSndAssPortExist(const std::string& portname) const {
  for (const auto& l : tLineList)
    if (l->snd_ass_port == portname) return 1;
  return 0;
}

void PackageInfo::load_default() {
  pkgflag = 0;
  pkg_inicfg_regened_intv = args::PkgInitialNoChgStateIntV;
  backward_cfg_restore_en = 0;
  pkg_bins_regen_targetdir.clear();
  pkg_drmd_burnaddr_nocompare = 0;
  pkg_drmd_burnsize_nocheck = 0;
  pkg_extract_exe.clear();
  arg_extract_opt = "-E";
  arg_pkg_path_opt = "-input";
  arg_pkg_path_val.clear();
  arg_info_path_opt = "-info";
  arg_info_path_val = "imagedata.json";
  pkg_extract_para_list.clear();
  arg_extract_dir_opt.clear();
  arg_extract_dir_val.clear();
  selinfo = SubSelInfo();
}

int64_t PackageInfo::StoreAndTestRegenedV(const std::string& regened_state) {
  if (regened_state == args::PkgInitialNoChgStateStrV) {
    pkg_inicfg_regened_intv = args::PkgInitialNoChgStateIntV;
  } else if (regened_state == args::PkgBwdRegenedStateStrV) {
    pkg_inicfg_regened_intv = args::PkgBwdRegenedStateIntV;
  } else if (regened_state == args::PkgFwdRegenedStateStrV) {
    pkg_inicfg_regened_intv = args::PkgFwdRegenedStateIntV;
  } else {
    // An unknown text leaves the stored state as it was.
    return 0;
  }
  return 1;
}

int64_t PackageInfo::valid_exe() const {
  // With package use off the path is not looked at.
  if (pkgflag == 0) return 0;
  return is_file(pkg_extract_exe) ? 1 : 0;
}

int64_t PackageInfo::valid_pkg() const {
  if (pkgflag == 0) return 0;
  return is_file(arg_pkg_path_val) ? 1 : 0;
}

void TBl2img::reset() {
  blhead = std::string();
  bl = std::string();
  blskip.reset();
  headaddr_check_flag = 0;
  bootloader2_support = 0;
}

int64_t TResidentImg::valid() const {
  // Address 0 only warns here; the file alone decides.
  if (burnaddr == 0) channel()->logWarn("TResidentImg burnaddr 0 ");
  return exists(filepath) ? 1 : 0;
}

int64_t TFleximg::IsOptStorTypeForCP() const { return opt_storage_type_str == args::StorTpStrCp ? 1 : 0; }

int64_t TFleximg::IsOptStorTypeForAP() const {
  // An image that names no storage counts as AP flash.
  return opt_storage_type_str == args::StorTpStrAp || opt_storage_type_str.empty() ? 1 : 0;
}

// Checks the choice files in configuration order. A missing one ends the check with 0 unless the
// forced flag is set, in which case it is logged and the loop goes on; an empty list gives 1.
int64_t TFleximg::chk_valid_for_flxchoc() const {
  namespace py = support::py;
  int64_t index = 0;
  for (const auto& [chipid, file] : flx_choice_item_list) {
    if (!is_file(file)) {
      channel()->logError(py::fmt("chk_valid_for_flxchoc flexname %s, %d:%s, file not exist", flexname, index, file));
      if (!ChkFlxChocLostButFrcValid()) return 0;
      channel()->logDebug(py::fmt("chk_valid_for_flxchoc ChkFlxChocLostButFrcValid, flexname %s, filepath %s ",
                                  flexname, filepath.value_or("None")));
    } else {
      channel()->log(py::fmt("chk_valid_for_flxchoc flexname %s, %d:%s, file exist", flexname, index, file));
    }
    ++index;
  }
  return 1;
}

int64_t TFleximg::valid() const {
  // Address 0 is refused for AP flash, for CP flash and for an empty storage type; another storage
  // name passes on to the file checks.
  if (burnaddr == 0) {
    if (IsOptStorTypeForAP() == 1) return 0;
    if (IsOptStorTypeForCP() == 1) return 0;
  }
  // With choice by chip id on, the choice files decide alone and filepath is not consulted.
  if (ChkFlxChoosePathByCidOn() == 1) return chk_valid_for_flxchoc() == 1 ? 1 : 0;
  if (exists(filepath)) return 1;
  // Reached only when the file is missing, so the flag excuses a lost file but not a refused
  // address.
  if (ChkLostButForceValid()) {
    channel()->logDebug(support::py::fmt("TFleximg ChkLostButForceValid, flexname %s, filepath %s ", flexname,
                                         filepath.value_or("None")));
    return 1;
  }
  return 0;
}

void TFleximg::SetLostButForceValid() {
  lost_but_forced_valid = 1;
  channel()->logDebug(support::py::fmt("TFleximg SetLostButForceValid, flexname %s, filepath %s ", flexname,
                                       filepath.value_or("None")));
}

void TFleximg::ClrAllChoiceInfo() {
  choose_path_by_chipid = 0;
  flx_choice_item_list.clear();
  choice_universal_data_size = 0;
  select_chipid_mode.clear();
  chocflx_lost_but_frc_valid = 0;
  flxchoc_allow_getattr_dbg = 0;
}

int64_t TPkgFlximg::valid() const {
  // Address 0 is an offset at the start of a named storage: an external
  // one, or a flash the section names (as a regeneration writes it).
  if (burnaddr == 0) {
    const bool flash = opt_storage_type_str == "ap_flash" || opt_storage_type_str == "cp_flash";
    // The test is on the first eight characters, so a bindtype with a suffix after PKGFLXEF passes
    // too; substr on a shorter text gives the whole text and does not throw.
    if (bindtype.substr(0, 8) != "PKGFLXEF" && !flash) return 0;
    channel()->logDebug(bindtype.substr(0, 8) == "PKGFLXEF" ? "PKGFLXEF burnaddr 0" : "pkgflx burnaddr 0, storage start");
  }
  return exists(filepath) ? 1 : 0;
}

}  // namespace args
