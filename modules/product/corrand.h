#pragma once
// State of one package-to-image run: the step machine the host moves, the
// configuration-generation phases, the run flags and the configuration items
// regenerated from the package.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args/defaults.h"
#include "support/member_list.h"

namespace corrand {

inline constexpr const char* ModName = "PkgRgCtl";

// Registers the module's log channel.
void start_module();

// One regenerated option.
struct PkgRgCfgItem {
  PkgRgCfgItem(std::string key, std::string val) : key(std::move(key)), val(std::move(val)) {}
  std::string key;
  std::string val;
};

constexpr auto RecordMembers(const PkgRgCfgItem*) {
  using C = PkgRgCfgItem;
  return support::Members{RECORD_MEMBER(C, key, support::read_only), RECORD_MEMBER(C, val, support::read_only)};
}
static_assert(support::ListsEveryMember<PkgRgCfgItem>());

// Storage options of a product.
struct ProductCfg {
  std::string opt_storage_list;
  std::vector<std::string> ap_flash_spec_images;
  std::vector<std::string> cp_flash_spec_images;
  std::string format_path;
  int64_t ap_flash_size = args::kDefaultApFlashSize;
  int64_t cp_flash_size = 0x100000;

  void reset();
  // Adds the CP flash storage type text when the list names none
  // (the list is a text; the entry is joined with ",").
  void SetOptCpStorSup();
  friend bool operator==(const ProductCfg&, const ProductCfg&) = default;
};

constexpr auto RecordMembers(const ProductCfg*) {
  using C = ProductCfg;
  return support::Members{RECORD_MEMBER(C, opt_storage_list),     RECORD_MEMBER(C, ap_flash_spec_images),
                          RECORD_MEMBER(C, cp_flash_spec_images), RECORD_MEMBER(C, format_path),
                          RECORD_MEMBER(C, ap_flash_size),        RECORD_MEMBER(C, cp_flash_size)};
}
static_assert(support::ListsEveryMember<ProductCfg>());

// Options of one section in the order each was first stored.
using SectionItems = std::vector<std::pair<std::string, std::string>>;
// Section name -> pair of option names, in insertion order. Held by
// shared_ptr: the collection keeps the very map it was handed.
struct BackupMap {
  using Row = std::pair<std::string, std::pair<std::string, std::string>>;
  std::vector<Row> rows;

  BackupMap() = default;
  BackupMap(std::initializer_list<Row> init) : rows(init) {}
  size_t size() const { return rows.size(); }
  bool empty() const { return rows.empty(); }
  const Row& operator[](size_t i) const { return rows[i]; }
  std::vector<Row>::const_iterator begin() const { return rows.begin(); }
  std::vector<Row>::const_iterator end() const { return rows.end(); }
  // Replaces the row of `section` in its place, else adds it at the end.
  void set(const std::string& section, std::pair<std::string, std::string> keys);
  std::vector<Row>& items() { return rows; }
  const std::vector<Row>& items() const { return rows; }
  friend bool operator==(const BackupMap&, const BackupMap&) = default;
};

// The configuration items regenerated from a package, by section.
class PkgRgCfgInfo {
 public:
  PkgRgCfgInfo();

  std::vector<std::pair<std::string, SectionItems>> cfg_dict;
  std::vector<std::string> pkg_apnd_resimg_set;  // insertion order, no duplicates
  int64_t cfg_changed = 0;
  int64_t rg_bwd_or_fwd = 0;
  std::shared_ptr<ProductCfg> product_cfg;
  std::shared_ptr<BackupMap> fwd_backup_cur_dict;

  void reset();
  // Section names and keys must be plain names and values single lines
  // (they are written into config.ini later); others raise ValueError.
  void AddPkgApndResImgSet(const std::string& img_type);
  const std::vector<std::string>& GetPkgApndResImgSet() const { return pkg_apnd_resimg_set; }
  void AppendItem(const std::string& section_x, const PkgRgCfgItem& item_x);
  std::vector<std::string> GetCfgKeys() const;
  // nullptr when the section holds no items.
  const SectionItems* GetSectionItems(const std::string& section_x) const;
  void SetCfgChgVal(int64_t val);
  void SetCfgChged();
  int64_t GetCfgChgVal() const { return cfg_changed; }
  // Sets the bootloader, system and CP system rows in `map` and keeps it.
  int SetBkupRestoreDict(const std::shared_ptr<BackupMap>& map);
  const std::shared_ptr<BackupMap>& GetBkupRestoreDict() const { return fwd_backup_cur_dict; }
  // A copy shares the product options and the backup map; a deep copy has
  // its own.
  std::shared_ptr<PkgRgCfgInfo> DeepCopy() const;
};

// The items and the image set are the host's read-only views, made by the
// binding; they change through AppendItem and AddPkgApndResImgSet only.
constexpr auto RecordMembers(const PkgRgCfgInfo*) {
  using I = PkgRgCfgInfo;
  return support::Members{RECORD_MEMBER(I, cfg_dict, support::bound_apart),
                          RECORD_MEMBER(I, pkg_apnd_resimg_set, support::bound_apart),
                          RECORD_MEMBER(I, cfg_changed, support::read_only),
                          RECORD_MEMBER(I, rg_bwd_or_fwd, support::read_only),
                          RECORD_MEMBER(I, product_cfg, support::read_only, support::nested),
                          RECORD_MEMBER(I, fwd_backup_cur_dict, support::read_only, support::nested)};
}
static_assert(support::ListsEveryMember<PkgRgCfgInfo>());

// The step machine of one run. Tests answer 1 or 0.
// What one package run may replace: made and read by the package module,
// kept here so that it lives as long as the run's step machine.
struct RunLedgerSlot {
  virtual ~RunLedgerSlot() = default;
};

// The machine's marks, phases, flags and counters: plain values, copied
// with the machine.
struct StepMarks {
  static constexpr int64_t step_idle = 0;
  static constexpr int64_t step_product_sel_gen = 1;
  static constexpr int64_t step_product_sel_load = 2;
  static constexpr int64_t step_prextract = 3;
  static constexpr int64_t step_postextract = 4;
  static constexpr int64_t step_regen = 5;
  static constexpr int64_t step_reload = 6;
  static constexpr int64_t step_tgtsyn = 7;
  static constexpr int64_t step_dumprec = 8;
  static constexpr int64_t none_gen_cfg_phase = 0;
  static constexpr int64_t prod_sel_gen_cfg_phase = 1;
  static constexpr int64_t post_ext_gen_cfg_phase = 2;

  int64_t cur_gen_cfg_phase = none_gen_cfg_phase;
  int64_t gen_cfg_phase_finish_bitmap = 0;
  int64_t gen_cfg_phase_mask_bitmap = 0;
  int64_t prod_sel_cfg_updated_flag = 0;
  int64_t regen_tgtcopy_updated_flag = 0;
  int64_t regen_cfg_updated_flag = 0;
  int64_t carg_sync_mode = -1;
  int64_t drmd_roll_cond_hit = 0;
  int64_t step_cur = 0;
  int64_t step_prev = 0;
  int64_t step_suc_bitmap = 0;
  int64_t step_fail_bitmap = 0;
  int64_t dump_need_steps_cnt = 0;
};

class PkgRgMdSynCtl : public StepMarks {
 public:
  PkgRgMdSynCtl();
  // A copy shares the machine's items; a deep copy has its own. The run's
  // ledger is the run's: both keep it.
  std::shared_ptr<PkgRgMdSynCtl> DeepCopy() const;

  const std::shared_ptr<PkgRgCfgInfo> pkg_rgcfginfo;
  std::shared_ptr<RunLedgerSlot> run_ledger;

  void reset();

  int64_t GetCurStep() const { return step_cur; }
  int64_t GetFirstStepVal() const { return step_product_sel_gen; }
  int64_t GetPreExtStepVal() const { return step_prextract; }
  int64_t GetPostExtStepVal() const { return step_postextract; }
  int64_t GetLastStepVal() const { return step_dumprec; }

  void SetCurStepVal(int64_t step_val);
  void SetCurPostExtStep() { SetCurStepVal(step_postextract); }
  void SetCurRegenStep() { SetCurStepVal(step_regen); }
  void SetCurReloadStep() { SetCurStepVal(step_reload); }
  void SetCurTgtSynStep() { SetCurStepVal(step_tgtsyn); }
  void SetCurDumpRecStep() { SetCurStepVal(step_dumprec); }

  int ChkCurStep(int64_t step) const { return step_cur == step ? 1 : 0; }
  int ChkPrevStep(int64_t step) const { return step_prev == step ? 1 : 0; }

  int64_t GetSucBitMap() const { return step_suc_bitmap; }
  int64_t GetFailBitMap() const { return step_fail_bitmap; }
  // Success or failure mark of step 1..8, with its log line.
  void MarkSuc(int64_t step, const char* mark_name);
  void MarkFail(int64_t step, const char* mark_name);
  bool ChkPreExtSuc() const { return (step_suc_bitmap & 0x04) != 0; }
  // Step 1..8 may run: the previous step was left and exactly the earlier steps succeeded.
  int ChkAvail(int64_t step) const;

  // The named forms of the tests and marks above.
  int ChkCurStepPrSelGen() const { return ChkCurStep(1); }
  int ChkCurStepPrSelLoad() const { return ChkCurStep(2); }
  int ChkCurStepPreExt() const { return ChkCurStep(3); }
  int ChkCurStepPostExt() const { return ChkCurStep(4); }
  int ChkCurStepRegen() const { return ChkCurStep(5); }
  int ChkCurStepReload() const { return ChkCurStep(6); }
  int ChkCurStepTgtSyn() const { return ChkCurStep(7); }
  int ChkCurStepDumpRec() const { return ChkCurStep(8); }
  int ChkPrevStepIdle() const { return ChkPrevStep(0); }
  int ChkPrevStepPrSelGen() const { return ChkPrevStep(1); }
  int ChkPrevStepPrSelLoad() const { return ChkPrevStep(2); }
  int ChkPrevStepPreExt() const { return ChkPrevStep(3); }
  int ChkPrevStepPostExt() const { return ChkPrevStep(4); }
  int ChkPrevStepRegen() const { return ChkPrevStep(5); }
  int ChkPrevStepReload() const { return ChkPrevStep(6); }
  int ChkPrevStepTgtSyn() const { return ChkPrevStep(7); }
  void SetPrSelGenSuc() { MarkSuc(1, "SetPrSelGenSuc"); }
  void SetPrSelGenFail() { MarkFail(1, "SetPrSelGenFail"); }
  void SetPrSelLoadSuc() { MarkSuc(2, "SetPrSelLoadSuc"); }
  void SetPrSelLoadFail() { MarkFail(2, "SetPrSelLoadFail"); }
  void SetPreExtSuc() { MarkSuc(3, "SetPreExtSuc"); }
  void SetPreExtFail() { MarkFail(3, "SetPreExtFail"); }
  void SetPostExtSuc() { MarkSuc(4, "SetPostExtSuc"); }
  void SetPostExtFail() { MarkFail(4, "SetPostExtFail"); }
  void SetRegenSuc() { MarkSuc(5, "SetRegenSuc"); }
  void SetRegenFail() { MarkFail(5, "SetRegenFail"); }
  void SetReloadSuc() { MarkSuc(6, "SetReloadSuc"); }
  void SetReloadFail() { MarkFail(6, "SetReloadFail"); }
  void SetTgtSynSuc() { MarkSuc(7, "SetTgtSynSuc"); }
  void SetTgtSynFail() { MarkFail(7, "SetTgtSynFail"); }
  void SetDumpRecSuc() { MarkSuc(8, "SetDumpRecSuc"); }
  void SetDumpRecFail() { MarkFail(8, "SetDumpRecFail"); }
  int ChkPrSelGenAvail() const { return ChkAvail(1); }
  int ChkPrSelLoadAvail() const { return ChkAvail(2); }
  int ChkPreExtAvail() const { return ChkAvail(3); }
  int ChkPostExtAvail() const { return ChkAvail(4); }
  int ChkRegenAvail() const { return ChkAvail(5); }
  int ChkReloadAvail() const { return ChkAvail(6); }
  int ChkTgtSynAvail() const { return ChkAvail(7); }
  int ChkDumpRecAvail() const { return ChkAvail(8); }

  void ResetDumpNeedStepsCnt() { dump_need_steps_cnt = 0; }
  void IncDumpNeedStepsCnt() { dump_need_steps_cnt += 1; }
  int64_t GetDumpNeedStepsCnt() const { return dump_need_steps_cnt; }

  // Configuration-generation phases.
  void SetPrSelGenCfgPhase();
  void SetPostGenCfgPhase();
  void FinPrSelGenCfgPhase();
  void FinPostGenCfgPhase();
  int ChkPrSelGenCfgPhase() const;
  int ChkPostGenCfgPhase() const;
  int ChkRdyForPrSelGenCfg() const;
  int ChkRdyForPostGenCfg() const;
  void SetPrSelGenCfgMasked();
  void ClrPrSelGenCfgMask();
  int ChkPrSelGenCfgMskInternal() const;
  int ChkPrSelGenCfgMasked() const;

  int64_t GetPrSelCfgUpdFlag() const { return prod_sel_cfg_updated_flag; }
  void SetPrSelCfgUpdFlag(int64_t val) { prod_sel_cfg_updated_flag = val; }
  int64_t GetRegenTgtCopyUpdFlag() const { return regen_tgtcopy_updated_flag; }
  void SetRegenTgtCopyUpdFlag(int64_t val) { regen_tgtcopy_updated_flag = val; }
  int64_t GetRegenCfgUpdFlag() const { return regen_cfg_updated_flag; }
  void SetRegenCfgUpdFlag(int64_t val) { regen_cfg_updated_flag = val; }
  int64_t GetCargSyncMode() const { return carg_sync_mode; }
  void SetCargSyncMode(int64_t val) { carg_sync_mode = val; }
  int64_t GetDrMdRollCondHit() const { return drmd_roll_cond_hit; }
  void SetDrMdRollCondHit(int64_t val) { drmd_roll_cond_hit = val; }

 private:
  PkgRgMdSynCtl(const PkgRgMdSynCtl& from, std::shared_ptr<PkgRgCfgInfo> items);
};

// The machine's marks, phases and flags, its configuration items and the
// run's ledger (the system's own: no host attribute).
constexpr auto RecordMembers(const PkgRgMdSynCtl*) {
  using C = PkgRgMdSynCtl;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, cur_gen_cfg_phase),
                          RECORD_MEMBER(C, gen_cfg_phase_finish_bitmap),
                          RECORD_MEMBER(C, gen_cfg_phase_mask_bitmap),
                          RECORD_MEMBER(C, prod_sel_cfg_updated_flag),
                          RECORD_MEMBER(C, regen_tgtcopy_updated_flag),
                          RECORD_MEMBER(C, regen_cfg_updated_flag),
                          RECORD_MEMBER(C, carg_sync_mode),
                          RECORD_MEMBER(C, drmd_roll_cond_hit),
                          RECORD_MEMBER(C, step_cur),
                          RECORD_MEMBER(C, step_prev),
                          RECORD_MEMBER(C, step_suc_bitmap),
                          RECORD_MEMBER(C, step_fail_bitmap),
                          RECORD_MEMBER(C, dump_need_steps_cnt),
                          RECORD_MEMBER(C, pkg_rgcfginfo, support::read_only, support::nested),
                          RECORD_MEMBER(C, run_ledger, support::unbound)};
}
static_assert(support::ListsEveryMember<PkgRgMdSynCtl>());

// A call's own copy of the items or of the machine is the deep copy (the one
// copy every road takes); its answer goes by the list.
constexpr auto RecordCopy(const PkgRgCfgInfo*) { return &PkgRgCfgInfo::DeepCopy; }
constexpr auto RecordCopy(const PkgRgMdSynCtl*) { return &PkgRgMdSynCtl::DeepCopy; }

}  // namespace corrand
