// The per-image download states the host polls.
#include "download/dld_manage.h"

#include "common/tessary.h"
#include "support/pytext.h"

namespace download {

using support::Bytes;
using support::py::fmt;

// The descriptor is asked for its type before the lock is taken, and records
// are dropped after it is released: a host descriptor may need the host.
DLDStatPtr DLDManage::find_locked(const std::string& type) const {
  // Linear search in insertion order; the caller must hold stat_mutex_. The returned pointer
  // shares ownership, so a record stays alive even if the table is reset afterwards.
  for (auto& [k, v] : DLDStatDict)
    if (k == type) return v;
  return nullptr;
}

// Returns true when no record exists for the type, and `out` is then null, so each setter returns
// at once and an unknown image changes nothing. The caller holds stat_mutex_ and keeps using `out`
// under that same hold.
bool DLDManage::mismatch(const std::string& type, const char* op, DLDStatPtr& out) const {
  out = find_locked(type);
  if (out) return false;
  ch()->logError(fmt("ImageInfo %s mismatch when %s ", type, op));
  return true;
}

void DLDManage::DLDStatReset() {
  // Declared before the lock so that it is destroyed after it: locals die in reverse order, and
  // the swapped-out records may be the last owners of their images.
  std::vector<std::pair<std::string, DLDStatPtr>> old;
  StatHold lock(stat_mutex_);
  old.swap(DLDStatDict);
}

void DLDManage::DLDStatInit(const DldImagePtr& img) {
  auto rec = std::make_shared<DLDStat>(img);
  const std::string t = img->imgtype();
  // Both holders stand above the lock for the same reason as in DLDStatReset: the replaced record
  // and the previously bound image may be destroyed here, and that has to happen once the mutex is
  // free.
  DLDStatPtr old;
  DldImagePtr old_bound;
  StatHold lock(stat_mutex_);
  bool placed = false;
  // A type that is already listed gets its new record in the old slot, so each type appears once
  // and keeps its position; a new type goes to the end.
  for (auto& [k, v] : DLDStatDict)
    if (k == t) {
      old = std::move(v);
      v = rec;
      placed = true;
    }
  if (!placed) DLDStatDict.emplace_back(t, rec);
  // Only the first image initialised after SetDLDSynDetStepStart is bound. With the step at idle
  // (1), initialising A binds A and moves the step to doing (2); initialising B then finds 2
  // instead of 1 and leaves A bound.
  if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_idle, nullptr) == 1) {
    old_bound = tReSyncInfo.SyncDetImg;
    tReSyncInfo.SetSyncDetImg(img);
    tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_doing);
  }
}

// Gives null for an unknown type. The record's changing fields are atomics, so the caller may read
// them after the lock is gone.
DLDStatPtr DLDManage::GetDLDStat(const DldImage& img) {
  const std::string t = img.imgtype();
  StatHold lock(stat_mutex_);
  return find_locked(t);
}

// Unlike SetDLDStateClr, this leaves dlderrval as it was.
void DLDManage::SetDLDState(const DldImage& img, int64_t stat) {
  const std::string t = img.imgtype();
  StatHold lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, "SetDLDState", r)) return;
  r->dldstate = stat;
}

// A new state with the error value cleared; `op` names the caller in the log.
void DLDManage::SetDLDStateClr(const DldImage& img, const char* op, int64_t stat) {
  const std::string t = img.imgtype();
  StatHold lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, op, r)) return;
  r->dldstate = stat;
  r->dlderrval = 0;
}

void DLDManage::SetDLDStart(const DldImage& img) { SetDLDStateClr(img, "SetDLDStart", tessary::gdldstart); }

void DLDManage::SetDLDSuccess(const DldImage& img) { SetDLDStateClr(img, "SetDLDSuccess", tessary::gdldsuccess); }

// A failure of the image bound for resync, while the step is doing, becomes the "syning" state
// instead of a final failure. `err` is stored only on the plain path; the resync path clears the
// error value.
void DLDManage::SetDLDFail(const DldImage& img, int64_t err) {
  const std::string t = img.imgtype();
  {
    // The inner block ends this hold before SetDLDSynDeting takes its own and looks the record up
    // again.
    StatHold lock(stat_mutex_);
    DLDStatPtr r;
    if (mismatch(t, "SetDLDFail", r)) return;
    if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_doing, &img) != 1) {
      r->dldstate = tessary::gdldfail;
      r->dlderrval = err;
      ch()->logDebug(fmt("ImageInfo %s SetDLDFail", t));
      return;
    }
  }
  SetDLDSynDeting(img);
}

void DLDManage::SetDLDIdle(const DldImage& img) { SetDLDStateClr(img, "SetDLDIdle", tessary::gdldidle); }

void DLDManage::SetDLDSkip(const DldImage& img) { SetDLDStateClr(img, "SetDLDSkip", tessary::gdldskip); }

// Arms the resync: the next DLDStatInit sees the idle step with the enable set and binds its
// image.
void DLDManage::SetDLDSynDetStepStart() {
  StatHold lock(stat_mutex_);
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_idle);
  tReSyncInfo.SetSyncDetEn();
}

// With the enable at 0, IsSyncDetMatch answers 0 for every step, so later failures are recorded as
// plain ones.
void DLDManage::SetDLDSynDetStepEnd() {
  StatHold lock(stat_mutex_);
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_none);
  tReSyncInfo.SetSyncDetDis();
}

void DLDManage::SetDLDSynDeting(const DldImage& img) {
  const std::string t = img.imgtype();
  StatHold lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, "SetDLDSynDetingl", r)) return;
  r->dldstate = tessary::gdldfailsyning;
  r->dlderrval = 0;
  ch()->logDebug(fmt("ImageInfo %s SetDLDSynDeting", t));
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_doing);
}

// Accepted only for the bound image while the step is doing. It moves the step to finish, so a
// second result for the same resync, success or failure, logs a warning and leaves the record
// alone.
void DLDManage::SetDLDSynDetSuc(const DldImage& img) {
  const std::string t = img.imgtype();
  StatHold lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, "SetDLDSynDetSuc", r)) return;
  if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_doing, &img) != 1) {
    ch()->logWarn(fmt("ImageInfo %s SetDLDSynDetSuc sync step not match", t));
    return;
  }
  r->dldstate = tessary::gdldfailsynsuc;
  r->dlderrval = 0;
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_finish);
  ch()->logDebug(fmt("ImageInfo %s SetDLDSynDetSuc", t));
}

// Has the same gate as SetDLDSynDetSuc, but keeps `err` for the host to read.
void DLDManage::SetDLDSynDetFail(const DldImage& img, int64_t err) {
  const std::string t = img.imgtype();
  StatHold lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, "SetDLDSynDetFail", r)) return;
  if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_doing, &img) != 1) {
    ch()->logWarn(fmt("ImageInfo %s SetDLDSynDetFail sync step not match", t));
    return;
  }
  r->dldstate = tessary::gdldfailsynfail;
  r->dlderrval = err;
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_finish);
  ch()->logDebug(fmt("ImageInfo %s SetDLDSynDetFail", t));
}

void DLDManage::SetDLDProcSize(const DldImage& img, int64_t processize) {
  const std::string t = img.imgtype();
  StatHold lock(stat_mutex_);
  DLDStatPtr r;
  if (mismatch(t, "SetDLDProcSize", r)) return;
  r->processize = processize;
}

// Sums the progress of every record except "agentboot". The log shows only the last two entries
// counted: with a=10, b=20 and c=30 it prints [b,20][c,30] and returns 60.
int64_t DLDManage::GetDLDProcSize() {
  StatHold lock(stat_mutex_);
  int64_t procsize = 0;
  std::string prev, cur;
  for (auto& [t, rec] : DLDStatDict) {
    if (t == "agentboot") continue;
    procsize += rec->processize;
    if (!cur.empty()) prev = cur;
    cur = fmt("[%s,%d]", t, rec->processize.load());
  }
  if (!cur.empty()) ch()->log("processize:" + prev + cur);
  return procsize;
}

// Logs a percentage from the bytes still to send. The product comes before the integer division: a
// total of 3000 with 1000 remaining gives 100 * 2000 / 3000 = 66. A remainder above the total
// counts as 0%, and a total of 0 or less logs nothing.
void DLDManage::ShowDldImgPer(DldImage& img, int64_t remain_len) {
  try {
    img.ChkDbgFlxChocOnNoBind();
    int64_t total = img.GetTotalSize();
    int64_t prog = total - remain_len;
    std::string path = img.bodypath();
    // Either separator ends the directory part; a path without one is used whole.
    auto cut = path.find_last_of("/\\");
    std::string basenm = cut == std::string::npos ? path : path.substr(cut + 1);
    if (prog < 0) prog = 0;
    if (total > 0) {
      int64_t per = 100 * prog / total;
      ch()->log(fmt("{%s-percent files transferred   %d%%}", basenm, per));
      ch()->log("");
    }
  } catch (const std::exception&) {
  }
}

// Copies the table, so the caller can walk it unlocked; the records themselves are shared and keep
// changing.
std::vector<std::pair<std::string, DLDStatPtr>> DLDManage::DLDStatItems() {
  StatHold lock(stat_mutex_);
  return DLDStatDict;
}

SyncDetInfo DLDManage::GetReSyncInfo() {
  StatHold lock(stat_mutex_);
  return tReSyncInfo;
}

}  // namespace download
