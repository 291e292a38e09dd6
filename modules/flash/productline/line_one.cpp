#include "flash/productline/line_one.h"

#include <pthread.h>

#include "common/tessary.h"
#include "flash/handoff/param_handoff.h"
#include "flash/handoff/image_build.h"
#include "flash/productline/product_line.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

// The line's channel name, registered before the collaborators copy it.
std::string line_mod_name(int64_t LineId) {
  std::string name = "Thread" + std::to_string(LineId);
  ventry::LogMgr().AddMod(name);
  return name;
}

int64_t thread_ident() { return static_cast<int64_t>(pthread_self()); }

// The images a line's operation downloads, by group.
struct Selection {
  ImageList main, flex, pkgflex;
};

Selection select_images(const CommandSet& set, const Args& args) {
  const Args& installed = *set.args;
  const auto& lists = set.lists;
  Selection sel;
  for (const auto& img : lists->imglist) {
    if (!img) continue;
    const std::string& t = img->imgtype;
    if (t == "agentboot" || (t == "bootloader" && installed.blskip == 1) || (t == "bootld2" && installed.bl2skip == 1) ||
        (t == "system" && installed.sysskip == 1) || (t == "cp_system" && installed.cp_sysskip == 1))
      continue;
    sel.main.push_back(img);
  }
  for (const auto& img : lists->appended_resimg_list)
    if (img && !args.apndresimg_loadskip_set.count(img->imgtype)) sel.main.push_back(img);
  for (const auto& img : lists->fleximglist)
    if (img) sel.flex.push_back(img);
  for (const auto& img : lists->pkgflximglist)
    if (img) sel.pkgflex.push_back(img);
  return sel;
}

int64_t total(const ImageList& list) {
  int64_t sum = 0;
  for (const auto& img : list) sum += img->GetTotalSize();
  return sum;
}

}  // namespace

FlashLineOne::FlashLineOne(ProductLine& pl, int64_t id)
    : FlashOperation(line_mod_name(id)), tProductLine(pl), LineId(id) {}

void FlashLineOne::SetStatStart() {
  ch()->log(fmt("ProcessStart[%d]", thread_ident()));
  Stat = StatTypeStart;
}

void FlashLineOne::SetStatEnd() {
  ch()->log(fmt("ProcessEnd[%d]", thread_ident()));
  Stat = StatTypeEnd;
}

int64_t FlashLineOne::GetDetectPara() const {
  auto args = Set().args;
  if (!args) throw support::AttributeError("'ProductLine' object has no attribute 'args'");
  return args->detect;
}

bool FlashLineOne::ImageLock() {
  tProductLine.ImageLock();
  return true;
}

bool FlashLineOne::ImageUnLock() {
  tProductLine.ImageUnLock();
  return true;
}

void FlashLineOne::LineOpSnap(const Args& args, const std::string& op) { UpdateDldSnap(args, op); }

std::optional<int64_t> FlashLineOne::UpdateDldSnap(const Args& args, const std::string& cmd) {
  const CommandSet set = Set();
  if (!set.args) {
    TotalSize = 0;
    ch()->logError("UpdateDLDSnap fail, config para not exist");
    return std::nullopt;
  }
  const Selection sel = select_images(set, args);
  int64_t totalsize = total(sel.main);
  const int64_t flex = total(sel.flex);
  BatchTotalSize = totalsize + flex + total(sel.pkgflex);
  if (cmd == "burnone") totalsize += flex;
  TotalSize = totalsize;
  return totalsize;
}

int64_t FlashLineOne::GetDldInfo(const Args& args, args::DldInfoClass& tdldinfo) {
  const CommandSet set = Set();
  if (!set.args) {
    ch()->logError("GetDldInfo fail, config para not exist");
    return tessary::ParameterError;
  }
  const Selection sel = select_images(set, args);
  for (const ImageList* group : {&sel.main, &sel.flex, &sel.pkgflex})
    for (const auto& img : *group) tdldinfo.UpdImgDldSize(img->imgtype, img->GetTotalSize());
  return 0;
}

}  // namespace torvane
