#include "flash/handoff/published_lists.h"

#include "support/errors.h"

namespace torvane {
namespace {

ImageInfoPtr by_type(const std::vector<ImageInfoPtr>& list, const std::string& imgtype) {
  for (const ImageInfoPtr& info : list)
    if (info->imgtype == imgtype) return info;
  return nullptr;
}

}  // namespace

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

ImageInfoPtr ByHostType(ImageInfoPtr (*lookup)(const std::string&), const support::Value& imgtype) {
  return imgtype.is_text() ? lookup(imgtype.as_text()) : nullptr;
}

ImageInfoPtr ByHostIdx(ImageInfoPtr (*lookup)(int64_t), const support::Value& idx) {
  if (idx.is_int() || idx.is_bool()) return lookup(idx.as_int());
  if (idx.is_bigint()) {
    if (idx.as_bigint().negative()) throw support::IndexError("list index out of range");
    return nullptr;  // not below any list's length
  }
  if (idx.is_object() && idx.as_object())
    if (std::optional<int64_t> i = idx.as_object()->index()) return lookup(*i);
  throw support::TypeError("list indices must be integers or slices, not " + idx.type_name());
}

}  // namespace torvane
