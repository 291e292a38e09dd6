#pragma once
// The published image lists that every line burns from (published with the
// installed set, handoff_load.cpp), and their lookups.
// A load publishes a whole new set; lookups take no lock and answer the
// shared descriptors (null when not found).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "args/args.h"
#include "image/image_info.h"

namespace torvane {

using ImageInfoPtr = std::shared_ptr<image::ImageInfo>;

// Fixed slots of the main list.
inline constexpr int64_t imgidx_ag = 0;
inline constexpr int64_t imgidx_bl = 1;
inline constexpr int64_t imgidx_sys = 2;
inline constexpr int64_t imgidx_cp_sys = 3;
inline constexpr int64_t imgidx_bl_2 = 4;

// What a descriptor stands for in its set, taken when the set is installed:
// the list and the main-list slot that hold it, its type name, storage text
// and bind type (upper case, as a load sets it) as they were then, and the
// installed descriptor itself (its identity, kept by every later version the
// host's edits make of it). A host writing the descriptor's fields later
// changes none of these.
struct ImageLabel {
  enum class List { Main, Appended, Flexible, Pkgflx };
  List list = List::Main;
  int64_t slot = -1;
  std::string imgtype, stor, bindtype;
  const image::ImageInfo* of = nullptr;
};

struct ImageLists {
  std::vector<ImageInfoPtr> imglist;
  std::vector<ImageInfoPtr> appended_resimg_list;
  std::vector<ImageInfoPtr> fleximglist;
  std::vector<ImageInfoPtr> pkgflximglist;
  // By descriptor (the first list holding it).
  std::map<const image::ImageInfo*, ImageLabel> labels;
  // One installation's: shared by the versions the host's edits make of it.
  std::shared_ptr<const int> installation;
};

// `lists` with every descriptor's label taken now: the same lists when they
// carry them already, else a copy.
std::shared_ptr<const ImageLists> Labelled(std::shared_ptr<const ImageLists> lists);
// The label of `info` in `lists`; null for a descriptor of none of them.
const ImageLabel* LabelOf(const ImageLists& lists, const image::ImageInfo& info);
// The identity of `info` in `lists`: the installed descriptor it stands for
// (itself for a descriptor of none of them).
const image::ImageInfo* IdentityOf(const ImageLists& lists, const image::ImageInfo& info);
// The flash an image of that label is burned on (AP or CP), or -1 for one
// that lies in none (the agent, which runs from memory, or an image of an
// external storage): the main list's slots and the appended images on the
// AP flash, the CP system slot where the storage list puts it, a flexible
// image where its storage text named.
int64_t FlashOfLabel(const ImageLabel& label, const args::Configuration& args);

// Whether `args`' skip set of appended images leaves out `info` of
// `lists`: by the type name its label was installed with (the live one for
// a descriptor of none of the lists).
bool ApndResImgSkipped(const args::Configuration& args, const ImageLists& lists, const image::ImageInfo& info);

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

}  // namespace torvane
