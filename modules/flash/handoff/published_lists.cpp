/*
 * Labels the descriptors of an image-list set and answers lookups by slot, type name or
 * descriptor. Labelled stamps a set with an installation token and one label per descriptor;
 * LabelOf, IdentityOf and ApndResImgSkipped then work from those labels, while the by-type lookups
 * compare each descriptor's live imgtype. The Get... functions fetch the published set once per
 * call and search that one set.
 */
#include "flash/handoff/published_lists.h"

#include "common/sallow.h"
#include "common/tessary.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace torvane {
namespace {

// With duplicate type names the earliest entry in the list wins.
ImageInfoPtr by_type(const std::vector<ImageInfoPtr>& list, const std::string& imgtype) {
  for (const ImageInfoPtr& info : list)
    if (info->imgtype == imgtype) return info;
  return nullptr;
}

size_t label_count(const ImageLists& l) {
  return l.imglist.size() + l.appended_resimg_list.size() + l.fleximglist.size() + l.pkgflximglist.size();
}

void label_list(ImageLists& out, const std::vector<ImageInfoPtr>& list, ImageLabel::List kind) {
  for (size_t i = 0; i < list.size(); ++i) {
    const ImageInfoPtr& info = list[i];
    if (!info) continue;
    // The slot is the position in the vector, skipped null entries included: with a null at 0, the
    // next descriptor still gets slot 1.
    const int64_t slot = kind == ImageLabel::List::Main ? static_cast<int64_t>(i) : -1;
    // try_emplace keeps the first label, so a descriptor held by both the main and the appended
    // list stays labelled Main as long as the main list is labelled first.
    out.labels.try_emplace(info.get(), ImageLabel{kind, slot, info->imgtype, info->GetOptStorTypeStr(),
                                                  support::py::upper(info->bindtype), info.get()});
  }
}

}  // namespace

std::shared_ptr<const ImageLists> Labelled(std::shared_ptr<const ImageLists> lists) {
  // A set that already has its token is returned as it is; making a new token would cut it off
  // from the versions that share the old one.
  if (!lists || lists->installation) return lists;
  // The copy shares the descriptors by pointer, so labels keyed by address fit both sets.
  auto out = std::make_shared<ImageLists>(*lists);
  // Only the ownership of this allocation matters, not the number in it: AgentSecState compares it
  // to recognise the installation.
  out->installation = std::make_shared<const int>(0);
  if (!out->labels.empty() || label_count(*out) == 0) return out;
  using L = ImageLabel::List;
  label_list(*out, out->imglist, L::Main);
  label_list(*out, out->appended_resimg_list, L::Appended);
  label_list(*out, out->fleximglist, L::Flexible);
  label_list(*out, out->pkgflximglist, L::Pkgflx);
  return out;
}

const ImageLabel* LabelOf(const ImageLists& lists, const image::ImageInfo& info) {
  const auto it = lists.labels.find(&info);
  return it == lists.labels.end() ? nullptr : &it->second;
}

const image::ImageInfo* IdentityOf(const ImageLists& lists, const image::ImageInfo& info) {
  const ImageLabel* label = LabelOf(lists, info);
  return label ? label->of : &info;
}

int64_t FlashOfLabel(const ImageLabel& label, const args::Configuration& args) {
  using L = ImageLabel::List;
  if (label.list == L::Main && label.slot == imgidx_ag) return -1;
  if (label.list == L::Main && label.slot == imgidx_cp_sys)
    return sallow::CpSystemStorId(args.opt_storage_list, args.cp_flash_spec_images);
  if (label.list == L::Main || label.list == L::Appended) return tessary::StorIdApFlash;
  // A flexible image naming cp_flash while the storage list lacks support for it falls through to
  // the next test and ends as -1.
  if (label.stor == "cp_flash" && sallow::CheckOptStorCpFlashSup(args.opt_storage_list) == 1)
    return tessary::StorIdCpFlash;
  return label.stor == "ap_flash" || label.stor.empty() ? tessary::StorIdApFlash : -1;
}

bool ApndResImgSkipped(const args::Configuration& args, const ImageLists& lists, const image::ImageInfo& info) {
  const ImageLabel* label = LabelOf(lists, info);
  return args.apndresimg_loadskip_set.count(label ? label->imgtype : info.imgtype) > 0;
}

ImageInfoPtr ImgAtIdx(const ImageLists& lists, int64_t idx) {
  const auto n = static_cast<int64_t>(lists.imglist.size());
  if (idx >= n) return nullptr;
  // With five entries, 4 and -1 both give the last one, 5 gives null and -6 throws; on an empty
  // list 0 gives null and -1 throws.
  if (idx < -n) throw support::IndexError("list index out of range");
  return lists.imglist[static_cast<size_t>(idx < 0 ? idx + n : idx)];
}

ImageInfoPtr ApndResImgByType(const ImageLists& lists, const std::string& imgtype) {
  return by_type(lists.appended_resimg_list, imgtype);
}

ImageInfoPtr GLImgByType(const ImageLists& lists, const std::string& imgtype) {
  for (const auto* list : {&lists.imglist, &lists.appended_resimg_list, &lists.fleximglist, &lists.pkgflximglist})
    if (ImageInfoPtr info = by_type(*list, imgtype)) return info;
  return nullptr;
}

// The temporary pointer keeps the set alive until the lookup is done, and the caller gets its own
// reference to the descriptor.
ImageInfoPtr GetImgInfoByIdx(int64_t idx) { return ImgAtIdx(*PublishedImageLists(), idx); }

ImageInfoPtr GetImgInfoByType(const std::string& imgtype) { return by_type(PublishedImageLists()->imglist, imgtype); }

ImageInfoPtr GetApndResImgInfoByType(const std::string& imgtype) {
  return ApndResImgByType(*PublishedImageLists(), imgtype);
}

ImageInfoPtr GetFlexImgInfoByType(const std::string& imgtype) {
  return by_type(PublishedImageLists()->fleximglist, imgtype);
}

ImageInfoPtr GetPkgflxImgInfoByType(const std::string& imgtype) {
  return by_type(PublishedImageLists()->pkgflximglist, imgtype);
}

ImageInfoPtr GetGLImgInfoByType(const std::string& imgtype) {
  return GLImgByType(*PublishedImageLists(), imgtype);  // one set for the four lookups
}

}  // namespace torvane
