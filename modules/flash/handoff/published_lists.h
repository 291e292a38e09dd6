#pragma once
// The published image lists that every line burns from (published with the
// installed set, handoff_load.cpp), and their lookups.
// A load publishes a whole new set; lookups take no lock and answer the
// shared descriptors (null when not found).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/image_info.h"

namespace torvane {

using ImageInfoPtr = std::shared_ptr<image::ImageInfo>;

// Fixed slots of the main list.
inline constexpr int64_t imgidx_ag = 0;
inline constexpr int64_t imgidx_bl = 1;
inline constexpr int64_t imgidx_sys = 2;
inline constexpr int64_t imgidx_cp_sys = 3;
inline constexpr int64_t imgidx_bl_2 = 4;

struct ImageLists {
  std::vector<ImageInfoPtr> imglist;
  std::vector<ImageInfoPtr> appended_resimg_list;
  std::vector<ImageInfoPtr> fleximglist;
  std::vector<ImageInfoPtr> pkgflximglist;
};

// The lists of the installed set (InstallSet, which gives the descriptors
// that have none one body store for the set); empty lists before the first.
std::shared_ptr<const ImageLists> PublishedImageLists();

// The same lookups in a set the caller holds.
ImageInfoPtr ImgAtIdx(const ImageLists& lists, int64_t idx);
ImageInfoPtr ApndResImgByType(const ImageLists& lists, const std::string& imgtype);
ImageInfoPtr GLImgByType(const ImageLists& lists, const std::string& imgtype);

// The entry at `idx` (negative counts from the end), null when `idx` is not
// below the length; IndexError below minus the length.
ImageInfoPtr GetImgInfoByIdx(int64_t idx);
ImageInfoPtr GetImgInfoByType(const std::string& imgtype);
ImageInfoPtr GetApndResImgInfoByType(const std::string& imgtype);
ImageInfoPtr GetFlexImgInfoByType(const std::string& imgtype);
ImageInfoPtr GetPkgflxImgInfoByType(const std::string& imgtype);
// The main, appended, flexible and package-flexible lists in this order.
ImageInfoPtr GetGLImgInfoByType(const std::string& imgtype);

// A lookup with the host's value: a type that is no text equals no entry
// (bytes included); an index of any size is compared with the length (a
// huge negative one is out of range), one that is no integer is refused.
ImageInfoPtr ByHostType(ImageInfoPtr (*lookup)(const std::string&), const support::Value& imgtype);
ImageInfoPtr ByHostIdx(ImageInfoPtr (*lookup)(int64_t), const support::Value& idx);

}  // namespace torvane
