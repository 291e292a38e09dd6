/*
 * Works out which images a command downloads and adds up their sizes. Update and Info share one
 * selection, so the totals and the per-image entries follow the same skip rules. Update publishes
 * its totals in atomics for polling, while Info writes into the caller's record and leaves the
 * totals alone. Both need the set's configuration and report an error without it.
 */
#include "flash/lines/dld_snap.h"

#include "common/tessary.h"
#include "flash/handoff/published_lists.h"

namespace torvane {

namespace {

// The images a line's operation downloads, by group.
struct Selection {
  ImageList main, flex, pkgflex;
};

Selection select_images(const CommandSet& set, const args::Configuration& args) {
  // The skip switches of the main list come from the set's own configuration, while the appended
  // images below are judged with the caller's arguments.
  const args::Configuration& installed = *set.config;
  const auto& lists = set.lists;
  Selection sel;
  for (const auto& img : lists->imglist) {
    // Empty entries are dropped during selection, which lets total and Info dereference without a
    // check.
    if (!img) continue;
    const std::string& t = img->imgtype;
    if (t == "agentboot" || (t == "bootloader" && installed.blskip == 1) || (t == "bootld2" && installed.bl2skip == 1) ||
        (t == "system" && installed.sysskip == 1) || (t == "cp_system" && installed.cp_sysskip == 1))
      continue;
    sel.main.push_back(img);
  }
  for (const auto& img : lists->appended_resimg_list)
    if (img && !ApndResImgSkipped(args, *lists, *img)) sel.main.push_back(img);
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

std::optional<int64_t> DldSnap::Update(const CommandSet& set, const args::Configuration& args, const std::string& cmd,
                                       const std::shared_ptr<ventry::Channel>& ch) {
  if (!set.config) {
    // Zero replaces the size of an earlier burn; the batch total keeps its value.
    TotalSize = 0;
    ch->logError("UpdateDLDSnap fail, config para not exist");
    return std::nullopt;
  }
  const Selection sel = select_images(set, args);
  int64_t totalsize = total(sel.main);
  const int64_t flex = total(sel.flex);
  // The batch total counts all three groups whatever the command. With main 100, flex 20 and
  // pkgflex 5 it is 125, while TotalSize becomes 100 for "burn" and 120 for "burnone".
  BatchTotalSize = totalsize + flex + total(sel.pkgflex);
  if (cmd == "burnone") totalsize += flex;
  TotalSize = totalsize;
  return totalsize;
}

int64_t DldSnap::Info(const CommandSet& set, const args::Configuration& args, args::DldInfoClass& tdldinfo,
                      const std::shared_ptr<ventry::Channel>& ch) {
  if (!set.config) {
    ch->logError("GetDldInfo fail, config para not exist");
    return tessary::ParameterError;
  }
  const Selection sel = select_images(set, args);
  for (const ImageList* group : {&sel.main, &sel.flex, &sel.pkgflex})
    for (const auto& img : *group) tdldinfo.UpdImgDldSize(img->imgtype, img->GetTotalSize());
  return 0;
}

}  // namespace torvane
