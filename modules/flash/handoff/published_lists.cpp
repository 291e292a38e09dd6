#include "flash/handoff/published_lists.h"

#include "support/errors.h"
#include "support/process_lock.h"

namespace torvane {
namespace {

support::Published<ImageLists>& published() {
  static auto* lists = new support::Published<ImageLists>(std::make_shared<const ImageLists>());
  return *lists;
}
// Made when the library loads, not by a thread's first use: a child forked
// while a thread was making it would wait on the static's guard for good.
[[maybe_unused]] const bool g_published_made = (published(), true);

ImageInfoPtr by_type(const std::vector<ImageInfoPtr>& list, const std::string& imgtype) {
  for (const ImageInfoPtr& info : list)
    if (info->imgtype == imgtype) return info;
  return nullptr;
}

}  // namespace

std::shared_ptr<const ImageLists> PublishedImageLists() { return published().get(); }

void PublishImageLists(std::shared_ptr<const ImageLists> lists) {
  if (lists) {
    // The set's descriptors read their body files through one store, so
    // that every line burning from the set holds a file's bytes once.
    const auto store = std::make_shared<image::BodyStore>();
    for (const auto* list : {&lists->imglist, &lists->appended_resimg_list, &lists->fleximglist, &lists->pkgflximglist})
      for (const ImageInfoPtr& info : *list)
        info->ShareBodiesIn(store);
  }
  published().set(lists ? std::move(lists) : std::make_shared<const ImageLists>());
}

ImageInfoPtr ImgAtIdx(const ImageLists& lists, int64_t idx) {
  const auto n = static_cast<int64_t>(lists.imglist.size());
  if (idx >= n) return nullptr;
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
