#include "flash/burn/checked_places.h"

#include <algorithm>

#include "common/sallow.h"
#include "common/tessary.h"
#include "flash/handoff/published_lists.h"
#include "platform/serial_port.h"
#include "support/files.h"

namespace torvane {

namespace {

bool has_prefix_longer(const std::string& s, const std::string& prefix) {
  return s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The address and body size of an image the check did not read: its loaded
// header's, else its configured address and its body file's size (the
// size every choice of a flexible image chosen by chip id takes).
AgentSecState::Image PlaceOfDescriptor(const image::ImageInfo& info) {
  if (info.data()) {
    const auto hd = info.imghd_raw();
    if (hd->imgbody.imagesize > 0) return {{}, hd->imgbody.burnaddr, hd->imgbody.imagesize, nullptr};
  }
  if (info.ChkFlxChocInfoOnNoRaise() == 1) return {{}, info.burnaddr, info.GetFlxChocUniDataSz(), nullptr};
  const std::string body = info.bodypath();
  return {{}, info.burnaddr, body.empty() ? 0 : support::identity_at(body).size, nullptr};
}

// Whether the command leaves `info` unburned: a main-list image or an
// appended one its skip switch (or the image's absent support) leaves out.
bool SkippedBy(const args::Configuration& args, const ImageLists& lists, const image::ImageInfo& info) {
  const auto at = [&](int64_t slot) { return ImgAtIdx(lists, slot).get() == &info; };
  if (at(imgidx_bl)) return args.blskip == 1;
  if (at(imgidx_bl_2)) return args.bootloader2_support != 1 || args.bl2skip == 1;
  if (at(imgidx_sys)) return args.sysskip == 1;
  if (at(imgidx_cp_sys)) return args.cp_sysskip == 1;
  return ApndResImgSkipped(args, lists, info);
}

}  // namespace

bool IsFlexibleType(const std::string& imgtype) {
  return has_prefix_longer(imgtype, "flexfile") || has_prefix_longer(imgtype, "pkgflx");
}

bool PassHoldsFor(const AgentSecState& sec, const CommandSet& set, const std::string& port) {
  return sec.JudgedFor(set, port);
}

std::vector<ImagePlace> SetPlaces(const AgentSecState& sec, const CommandSet& set, const std::string& port,
                                  const args::Configuration& args, const std::function<bool(const image::ImageInfo&)>& own) {
  std::vector<ImagePlace> out;
  const ImageLists& lists = *set.lists;
  const bool passed = PassHoldsFor(sec, set, port);
  const auto place = [&](const ImageInfoPtr& info) {
    const ImageLabel* label = info ? LabelOf(lists, *info) : nullptr;
    if (!label || (own && own(*info))) return;
    const auto checked = passed ? sec.CheckedImages().find(label->of) : sec.CheckedImages().end();
    if (checked != sec.CheckedImages().end()) {
      const AgentSecState::Image& kept = checked->second;
      if (kept.stor >= 0 && kept.offset >= 0 && kept.size > 0)
        out.push_back({label->imgtype, sallow::GetStorStrById(kept.stor), kept.offset, kept.offset + kept.size});
      return;
    }
    const int64_t stor = FlashOfLabel(*label, args);
    if (stor < 0) return;
    const AgentSecState::Image img = PlaceOfDescriptor(*info);
    // A skipped image may be configured without its address (0): unless a
    // check read its header, it has no place then.
    if (img.size <= 0 || (img.addr == 0 && SkippedBy(args, lists, *info))) return;
    const int64_t offset = sallow::GetFlashImgOffst(set.windows, stor, img.addr, img.size);
    if (offset >= 0) out.push_back({label->imgtype, sallow::GetStorStrById(stor), offset, offset + img.size});
  };
  for (const auto* list : {&lists.imglist, &lists.appended_resimg_list, &lists.fleximglist, &lists.pkgflximglist})
    std::for_each(list->begin(), list->end(), place);
  return out;
}

std::optional<ImagePlace> FirstOverlap(const std::vector<ImagePlace>& places, const ImagePlace& where) {
  const auto it = std::find_if(places.begin(), places.end(), [&](const ImagePlace& q) { return where.Overlaps(q); });
  if (it == places.end()) return std::nullopt;
  return *it;
}

}  // namespace torvane
