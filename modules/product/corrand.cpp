/*
 * Keeps the books of one package run: it collects regenerated configuration items and tracks the
 * step and the generation phase the run is in. The machine holds its items through a shared
 * pointer, and its reset and deep copy pass on to them. SetCurStepVal has to move the machine to a
 * step before ChkAvail can answer 1 for it, and the success marks of the earlier steps decide the
 * rest. Phases are tracked apart from steps, with a current phase, finish bits and mask bits.
 */
#include "product/corrand.h"

#include <algorithm>

#include "common/tessary.h"
#include "platform/ventry.h"
#include "product/loader_sections.h"
#include "support/errors.h"
#include "support/ini.h"
#include "support/pytext.h"

namespace corrand {
namespace {

void require_plain_name(const std::string& name, const char* what) {
  if (!support::ini_plain_name(name))
    throw support::ValueError(support::py::fmt("refused %s %r: not a plain configuration name", what, name));
}

std::shared_ptr<ventry::Channel> channel() { return ventry::LogMgr().ModLog(ModName); }

}  // namespace

bool IsLoaderSection(std::string_view name) {
  if (name == support::IniDocument::kDefaultSection) return true;
  for (const char* s : kLoaderSections)
    if (name == s) return true;
  // These two match by prefix, so any longer name of either family counts as well.
  return name.starts_with(kSectFlexFamily) || name.starts_with(kSectPkgFlxFamily);
}

void start_module() { ventry::LogMgr().AddMod(ModName); }

void ProductCfg::reset() { *this = ProductCfg(); }

void ProductCfg::SetOptCpStorSup() {
  const std::string cp = args::StorTpStrCp;
  // A list that already contains the text is left alone, so a repeated call adds nothing; the
  // comma goes in only after an earlier entry.
  if (opt_storage_list.find(cp) != std::string::npos) return;
  if (!opt_storage_list.empty()) opt_storage_list += ",";
  opt_storage_list += cp;
}

PkgRgCfgInfo::PkgRgCfgInfo()
    : product_cfg(std::make_shared<ProductCfg>()), fwd_backup_cur_dict(std::make_shared<BackupMap>()) {}

void PkgRgCfgInfo::reset() {
  cfg_dict.clear();
  pkg_apnd_resimg_set.clear();
  cfg_changed = 0;
  rg_bwd_or_fwd = 0;
  // Reset in place, so other holders of this options object see the defaults too.
  product_cfg->reset();
  fwd_backup_cur_dict = std::make_shared<BackupMap>();  // a map handed in earlier stays as it is
}

void PkgRgCfgInfo::AddPkgApndResImgSet(const std::string& img_type) {
  require_plain_name(img_type, "section");
  // The regeneration owns the sections of this set: a section the load reads
  // is never one of them.
  if (IsLoaderSection(img_type))
    throw support::ValueError(support::py::fmt("refused resident section %r: the configuration reads it", img_type));
  if (std::find(pkg_apnd_resimg_set.begin(), pkg_apnd_resimg_set.end(), img_type) == pkg_apnd_resimg_set.end())
    pkg_apnd_resimg_set.push_back(img_type);
}

void PkgRgCfgInfo::AppendItem(const std::string& section_x, const PkgRgCfgItem& item_x) {
  // The checks all run before cfg_dict is touched, so a refused item leaves the collection
  // unchanged.
  require_plain_name(section_x, "section");
  require_plain_name(item_x.key, "option");
  if (!support::ini_single_line(item_x.val))
    throw support::ValueError(support::py::fmt("refused value %r of option %r: line break", item_x.val, item_x.key));
  for (auto& [name, items] : cfg_dict) {
    if (name != section_x) continue;
    for (auto& kv : items)
      if (kv.first == item_x.key) {
        // A repeated option keeps its first position and takes the new value: storing a=1, b=2,
        // a=3 leaves a=3, b=2.
        kv.second = item_x.val;
        return;
      }
    items.emplace_back(item_x.key, item_x.val);
    return;
  }
  cfg_dict.emplace_back(section_x, SectionItems{{item_x.key, item_x.val}});
}

std::vector<std::string> PkgRgCfgInfo::GetCfgKeys() const {
  std::vector<std::string> keys;
  for (const auto& kv : cfg_dict) keys.push_back(kv.first);
  return keys;
}

// The pointer leads into cfg_dict, so it can dangle once AppendItem adds a section or reset clears
// the items.
const SectionItems* PkgRgCfgInfo::GetSectionItems(const std::string& section_x) const {
  for (const auto& kv : cfg_dict)
    if (kv.first == section_x) return &kv.second;
  return nullptr;
}

void PkgRgCfgInfo::SetCfgChgVal(int64_t val) { cfg_changed = val; }

void PkgRgCfgInfo::SetCfgChged() {
  if (cfg_changed != 1) cfg_changed = 1;
}

void BackupMap::set(const std::string& section, std::pair<std::string, std::string> keys) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.first == section; });
  if (it != rows.end())
    it->second = std::move(keys);
  else
    rows.emplace_back(section, std::move(keys));
}

int PkgRgCfgInfo::SetBkupRestoreDict(const std::shared_ptr<BackupMap>& map) {
  if (!map) throw support::TypeError("SetBkupRestoreDict needs a map");
  // The rows go into the caller's own map, whose other rows stay; as that same map is kept, later
  // changes to it show on both sides.
  map->set("bootloader", {"headpath", "blpath"});
  map->set("system", {"headpath", "syspath"});
  map->set("cp_system", {"headpath", "cp_syspath"});
  fwd_backup_cur_dict = map;
  return 0;
}

std::shared_ptr<PkgRgCfgInfo> PkgRgCfgInfo::DeepCopy() const {
  // The copy constructor shares both pointers, so each one that is not null is then replaced by a
  // copy of what it points to.
  auto out = std::make_shared<PkgRgCfgInfo>(*this);
  if (product_cfg) out->product_cfg = std::make_shared<ProductCfg>(*product_cfg);
  if (fwd_backup_cur_dict) out->fwd_backup_cur_dict = std::make_shared<BackupMap>(*fwd_backup_cur_dict);
  return out;
}

PkgRgMdSynCtl::PkgRgMdSynCtl() : pkg_rgcfginfo(std::make_shared<PkgRgCfgInfo>()) {}

// pkg_rgcfginfo is const and can only be set during construction, so a deep copy passes its new
// items in here.
PkgRgMdSynCtl::PkgRgMdSynCtl(const PkgRgMdSynCtl& from, std::shared_ptr<PkgRgCfgInfo> items)
    : StepMarks(from), pkg_rgcfginfo(std::move(items)), run_ledger(from.run_ledger) {}

std::shared_ptr<PkgRgMdSynCtl> PkgRgMdSynCtl::DeepCopy() const {
  // The constructor is private and out of make_shared's reach, hence the plain new.
  return std::shared_ptr<PkgRgMdSynCtl>(new PkgRgMdSynCtl(*this, pkg_rgcfginfo->DeepCopy()));
}

void PkgRgMdSynCtl::reset() {
  run_ledger.reset();
  // The items object is emptied, not replaced, so whoever shares it sees the reset.
  pkg_rgcfginfo->reset();
  cur_gen_cfg_phase = none_gen_cfg_phase;
  gen_cfg_phase_finish_bitmap = 0;
  gen_cfg_phase_mask_bitmap = 0;
  prod_sel_cfg_updated_flag = 0;
  regen_cfg_updated_flag = 0;
  carg_sync_mode = -1;
  drmd_roll_cond_hit = 0;
  step_prev = 0;
  step_cur = 0;
  step_suc_bitmap = 0;
  step_fail_bitmap = 0;
}

void PkgRgMdSynCtl::SetCurStepVal(int64_t step_val) {
  // Saved before step_cur is overwritten, because ChkAvail compares step_prev. Setting step 3
  // twice makes step_prev 3, and ChkAvail(3) then answers 0.
  step_prev = step_cur;
  step_cur = step_val;
}

void PkgRgMdSynCtl::MarkSuc(int64_t step, const char* mark_name) {
  // Step n owns bit n-1: step 3 sets 0x04, the bit ChkPreExtSuc tests. The step must be at least
  // 1, since a negative shift is undefined.
  step_suc_bitmap |= int64_t{1} << (step - 1);
  channel()->log(support::py::fmt(std::string("Step%d, ") + mark_name, step));
}

void PkgRgMdSynCtl::MarkFail(int64_t step, const char* mark_name) {
  // Failures have their own bitmap, which ChkAvail does not read; it is the missing success bit
  // that holds back later steps.
  step_fail_bitmap |= int64_t{1} << (step - 1);
  channel()->log(support::py::fmt(std::string("Step%d, ") + mark_name, step));
}

int PkgRgMdSynCtl::ChkAvail(int64_t step) const {
  if (ChkPrevStep(step - 1) != 1) return 0;
  // An exact match, not a mask test: step 4 needs 0b111, so a missing earlier success, or a
  // success already marked for step 4 or later, gives 0.
  return step_suc_bitmap == (int64_t{1} << (step - 1)) - 1 ? 1 : 0;
}

void PkgRgMdSynCtl::SetPrSelGenCfgPhase() {
  cur_gen_cfg_phase = prod_sel_gen_cfg_phase;
  channel()->logDebug(support::py::fmt("SetPrSelGenCfgPhase %d", cur_gen_cfg_phase));
}

void PkgRgMdSynCtl::SetPostGenCfgPhase() {
  cur_gen_cfg_phase = post_ext_gen_cfg_phase;
  channel()->logDebug(support::py::fmt("SetPostGenCfgPhase %d", cur_gen_cfg_phase));
}

void PkgRgMdSynCtl::FinPrSelGenCfgPhase() {
  // The current phase stays as it is; ChkRdyForPostGenCfg relies on that when the phase is not
  // masked.
  gen_cfg_phase_finish_bitmap |= 0x01;
  channel()->logDebug(support::py::fmt("FinPrSelGenCfgPhase %d", gen_cfg_phase_finish_bitmap));
}

void PkgRgMdSynCtl::FinPostGenCfgPhase() {
  gen_cfg_phase_finish_bitmap |= 0x02;
  channel()->logDebug(support::py::fmt("FinPostGenCfgPhase %d", gen_cfg_phase_finish_bitmap));
}

int PkgRgMdSynCtl::ChkPrSelGenCfgPhase() const { return cur_gen_cfg_phase == prod_sel_gen_cfg_phase ? 1 : 0; }

int PkgRgMdSynCtl::ChkPostGenCfgPhase() const {
  channel()->logDebug(support::py::fmt("ChkPostGenCfgPhase %d", cur_gen_cfg_phase));
  return cur_gen_cfg_phase == post_ext_gen_cfg_phase ? 1 : 0;
}

int PkgRgMdSynCtl::ChkRdyForPrSelGenCfg() const {
  if (cur_gen_cfg_phase != none_gen_cfg_phase) return 0;
  // Any finish bit, of either phase, keeps the answer at 0 even when no phase is current.
  return gen_cfg_phase_finish_bitmap != 0 ? 0 : 1;
}

int PkgRgMdSynCtl::ChkRdyForPostGenCfg() const {
  const bool masked = ChkPrSelGenCfgMskInternal() == 1;
  // Unmasked, the product selection phase must still be current; masked, it is skipped, so no
  // phase may be current.
  if (!masked && cur_gen_cfg_phase != prod_sel_gen_cfg_phase) return 0;
  if (masked && cur_gen_cfg_phase != none_gen_cfg_phase) {
    channel()->logDebug(support::py::fmt(
        "ChkRdyForPostGenCfg prod_sel_gen_cfg_phase masked, cur_gen_cfg_phase %x not valid", cur_gen_cfg_phase));
    return 0;
  }
  // The phase number 1 gives the check bits 0x01. Unmasked, that finish bit must be set; masked,
  // 0x01 & 0xFE leaves 0, and 0 == 0 passes with nothing finished.
  const int64_t src_chk_bits = (int64_t{1} << prod_sel_gen_cfg_phase) - 1;
  const int64_t masked_chk_bits = src_chk_bits & (~gen_cfg_phase_mask_bitmap & 0xFF);
  const int64_t finished_bits_val = gen_cfg_phase_finish_bitmap & masked_chk_bits;
  channel()->logDebug(
      support::py::fmt("ChkRdyForPostGenCfg %x %x %x", src_chk_bits, masked_chk_bits, finished_bits_val));
  return finished_bits_val == masked_chk_bits ? 1 : 0;
}

void PkgRgMdSynCtl::SetPrSelGenCfgMasked() {
  const int64_t bitmap_org = gen_cfg_phase_mask_bitmap;
  gen_cfg_phase_mask_bitmap |= 0x01;
  channel()->logDebug(support::py::fmt("SetPrSelGenCfgMasked  %x %x", bitmap_org, gen_cfg_phase_mask_bitmap));
}

void PkgRgMdSynCtl::ClrPrSelGenCfgMask() {
  const int64_t mask_bit = 0x01;
  // ~0x01 & 0xFF is 0xFE, so a clear drops bit 0 and keeps only the other low seven bits.
  if (gen_cfg_phase_mask_bitmap & mask_bit) gen_cfg_phase_mask_bitmap &= (~mask_bit & 0xFF);
}

int PkgRgMdSynCtl::ChkPrSelGenCfgMskInternal() const { return (gen_cfg_phase_mask_bitmap & 0x01) ? 1 : 0; }

int PkgRgMdSynCtl::ChkPrSelGenCfgMasked() const {
  channel()->logDebug(support::py::fmt("ChkPrSelGenCfgMasked  mskbit %x phase bit%x", gen_cfg_phase_mask_bitmap,
                                       prod_sel_gen_cfg_phase));
  return ChkPrSelGenCfgMskInternal();
}

}  // namespace corrand
