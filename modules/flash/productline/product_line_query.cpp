// The product line's progress queries and download-state resets. They read
// what each line's own thread records (atomics, or the download manager's
// table under its own mutex) and hold tPLLock only for the look-up.
#include <iostream>

#include "common/tessary.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/module_helpers.h"
#include "flash/handoff/image_build.h"
#include "flash/productline/line_one.h"
#include "flash/productline/product_line.h"
#include "support/console.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

// The image at idx over imglist, appended resident and package flexible
// images; null beyond them (and for a negative index).
ImageInfoPtr image_at(const ImageLists& lists, int64_t idx) {
  const auto I = static_cast<int64_t>(lists.imglist.size());
  const auto A = static_cast<int64_t>(lists.appended_resimg_list.size());
  const auto P = static_cast<int64_t>(lists.pkgflximglist.size());
  if (idx < 0 || idx >= I + A + P) return nullptr;
  if (idx < I) return lists.imglist[idx];
  if (idx < I + A) return lists.appended_resimg_list[idx - I];
  return lists.pkgflximglist[idx - I - A];
}

download::DLDStatPtr stat_of(FlashLineOne& line, const std::string& imgtype) {
  for (auto& [type, rec] : line.tDLDMgr.DLDStatItems())
    if (type == imgtype) return rec;
  return nullptr;
}

}  // namespace

template <class F>
std::optional<int64_t> ProductLine::line_image_query(std::optional<int64_t> lineid, int64_t idx, const char* name, F&& read) {
  PLHold lock(tPLLock);
  LinePtr line = FindLineById(lineid);
  if (!line) return std::nullopt;
  try {
    ImageInfoPtr img = image_at(*PublishedImageLists(), idx);
    if (!img) return std::nullopt;
    auto rec = stat_of(*line, img->imgtype);
    if (!rec) return std::nullopt;
    return read(*rec);
  } catch (const std::exception&) {
    ModLog()->logError(fmt("%s except, idx %d", name, idx));
    return std::nullopt;
  }
}

std::optional<int64_t> ProductLine::GetLineDldStat(std::optional<int64_t> lineid, int64_t idx) {
  return line_image_query(lineid, idx, "GetLineDldStat", [](const download::DLDStat& r) { return r.dldstate.load(); });
}

std::optional<int64_t> ProductLine::GetLineDldErrV(std::optional<int64_t> lineid, int64_t idx) {
  return line_image_query(lineid, idx, "GetLineDldErrV", [](const download::DLDStat& r) { return r.dlderrval.load(); });
}

int64_t ProductLine::GetLineDldProcSize(std::optional<int64_t> lineid) {
  PLHold lock(tPLLock);
  LinePtr line = FindLineById(lineid);
  return line ? line->tDLDMgr.GetDLDProcSize() : 0;
}

int64_t ProductLine::GetLineDldTotalSize(std::optional<int64_t> lineid) {
  PLHold lock(tPLLock);
  LinePtr line = FindLineById(lineid);
  return line ? line->tDldSnap.TotalSize.load() : 0;
}

int64_t ProductLine::GetLineBatchDldTotalSize(std::optional<int64_t> lineid) {
  PLHold lock(tPLLock);
  LinePtr line = FindLineById(lineid);
  return line ? line->tDldSnap.BatchTotalSize.load() : 0;
}

namespace {

// A fill's failure as the query `name` ends it: its text logged; the trace
// to print.
std::string fill_failure(const char* name, const std::exception& e) {
  ModLog()->logError(std::string(name) + " except");
  return fmt("%s\n", e.what());
}

// Fills the command's own download-information record (its callers hand
// the host's record over as a copy and answer it): filled in a copy, put in
// place whole when the fill ends; a failure's trace is printed after.
template <class Fill>
int64_t fill_dld_info(const args::Request& args, const char* name, int64_t except_code, Fill fill) {
  std::string failure;
  int64_t ret = 0;
  try {
    if (!args.tdldinfo) throw support::TypeError("tdldinfo: no DldInfoClass record");
    args::DldInfoClass own = *args.tdldinfo;
    ret = fill(own);
    *args.tdldinfo = std::move(own);
  } catch (const std::exception& e) {
    failure = fill_failure(name, e);
    ret = except_code;
  }
  if (!failure.empty()) support::print_err(failure);
  return ret;
}

}  // namespace

std::optional<int64_t> ProductLine::LineDldInfoRefused(std::string_view field, const std::exception& e) {
  if (field != "tdldinfo") return std::nullopt;
  support::print_err(fill_failure("GetLineDldInfo", e));
  return tessary::LineExceptError;
}

std::optional<int64_t> ProductLine::GlbImgDldInfoRefused(std::string_view field, const std::exception& e) {
  if (field != "tdldinfo") return std::nullopt;
  support::print_err(fill_failure("GetGlbImgDldInfo", e));
  return tessary::UnknownExceptError;
}

int64_t ProductLine::GetLineDldInfo(std::optional<int64_t> lineid, const args::Args& args) {
  LinePtr line;
  {
    PLHold lock(tPLLock);
    line = FindLineById(lineid);
  }
  if (!line) return 0;
  return fill_dld_info(args, "GetLineDldInfo", tessary::LineExceptError,
                       [&](args::DldInfoClass& info) { return line->GetDldInfo(args, info); });
}

int64_t ProductLine::GetGlbImgDldInfo(const args::Args& args) {
  return fill_dld_info(args, "GetGlbImgDldInfo", tessary::UnknownExceptError,
                       [&](args::DldInfoClass& info) { return GetGlobalImgDldInfo(args, info); });
}

void ProductLine::ResetDldStat() {
  PLHold lock(tPLLock);
  if (Stat == 1) {
    ModLog()->logError("Can not reset download statwhen process is not idle");
    return;
  }
  for (const auto& line : FlashLineList) line->ResetDldStat();
}

void ProductLine::ResetDldStatIdleLines() {
  PLHold lock(tPLLock);
  ModLog()->log("ResetDldStat Idle Lines");
  for (const auto& line : FlashLineList)
    if (!IsLineBusy(*line)) line->ResetDldStat();
}

std::set<int64_t> ProductLine::GetBusyLineSet() {
  std::set<int64_t> busy;
  PLHold lock(tPLLock);
  try {
    ModLog()->log(fmt("GetBusyLineSet len %d", static_cast<int64_t>(FlashLineList.size())));
    for (size_t i = 0; i < FlashLineList.size(); ++i) {
      const auto& line = FlashLineList[i];
      if (!IsLineBusy(*line)) continue;
      ModLog()->log(fmt("GetBusyLineSet not idle, idx %d, lineid %d", static_cast<int64_t>(i), line->LineId));
      busy.insert(line->LineId);
    }
  } catch (const std::exception&) {
    ModLog()->log("GetBusyLineSet except");
  }
  return busy;
}

int64_t ProductLine::GetLineDetStat(std::optional<int64_t> lineid) {
  PLHold lock(tPLLock);
  LinePtr line = FindLineById(lineid);
  return line ? line->tBootDetMgr.BootDetGetStat() : -1;
}

std::optional<support::Bytes> ProductLine::GetLineATResetRsp(std::optional<int64_t> lineid) {
  LinePtr line;
  {
    PLHold lock(tPLLock);
    line = FindLineById(lineid);
  }
  // Printed with no lock held: the console takes the host's lock.
  if (!line) {
    support::print_out("GetLineATResetRsp fail");
    return std::nullopt;
  }
  return line->GetATResetRspStr();
}

}  // namespace torvane
