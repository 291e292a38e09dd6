#pragma once
// The build of the shared image lists: the staging record of one build, the
// build itself, the comparison of a reloaded set, further lookups and the
// whole-run download sizes.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "args/args.h"
#include "args/host_records.h"
#include "flash/handoff/published_lists.h"
#include "image/image_info.h"
#include "support/member_list.h"

namespace torvane {

using args::Args;
using args::Configuration;
using args::Request;
using ImageList = std::vector<ImageInfoPtr>;
// A staging list; its copies share the descriptors.
using StagedImageList = std::vector<ImageInfoPtr>;

class InitLoadDataClass {
 public:
  StagedImageList imglist;
  StagedImageList appended_resimg_list;
  StagedImageList fleximglist;
  StagedImageList pkgflximglist;
  int64_t imgidx_ag = 0;
  int64_t imgidx_bl = 0;
  int64_t imgidx_sys = 0;
  int64_t imgidx_cp_sys = 0;
  int64_t imgidx_bl_2 = 0;

  // 0 when the five slot indexes are the fixed ones, else ParameterError.
  int64_t CmpImgIdx() const;
};

// The host sees each staging list as a list of the descriptors.
constexpr auto RecordMembers(const InitLoadDataClass*) {
  using C = InitLoadDataClass;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(C, imglist, support::as_list),
                          RECORD_MEMBER(C, appended_resimg_list, support::as_list),
                          RECORD_MEMBER(C, fleximglist, support::as_list),
                          RECORD_MEMBER(C, pkgflximglist, support::as_list),
                          RECORD_MEMBER(C, imgidx_ag),
                          RECORD_MEMBER(C, imgidx_bl),
                          RECORD_MEMBER(C, imgidx_sys),
                          RECORD_MEMBER(C, imgidx_cp_sys),
                          RECORD_MEMBER(C, imgidx_bl_2)};
}
static_assert(support::ListsEveryMember<InitLoadDataClass>());

// Module values rewritten by every build.
int64_t pkgflag();
std::string arg_pkg_path_val();
void InitPkgInfoForImg(const Configuration& args);

// Whether a CP system image to burn is listed for either flash; a load and
// a burn refuse the set when it is not.
bool CpSystemListed(const Configuration& args);

// Placement of the CP system image in slot 3 (0 or ParameterError).
int64_t InitLdAPSpecImgInfo(Args& args, InitLoadDataClass& tInitLoadData);
int64_t InitLdCPSpecImgInfo(Args& args, InitLoadDataClass& tInitLoadData);
int64_t InitLdFlhSpecImgInfo(Args& args, InitLoadDataClass& tInitLoadData);

// The list builder, and its guard that turns a failure into ParameterError.
int64_t InitLdOnceImgProc(Args& args, InitLoadDataClass& tInitLoadData);
int64_t InitLdOnceImgInfo(Args& args, InitLoadDataClass& tInitLoadData);
// Comparison of a reloaded set with the published lists.
int64_t InitLdMUIAsynCompare(const Configuration& args, const InitLoadDataClass& tInitLoadData);
int64_t InitLdMuluiAsynCmp(const Configuration& args, const InitLoadDataClass& tInitLoadData);
// One build of the image lists from args, which it completes: the lists, or
// the code that refused them. `async`: args were loaded while lines run with
// asynchronous reload, so the new lists must match the published ones,
// which stay.
struct BuiltLists {
  int64_t code = 0;
  std::shared_ptr<const ImageLists> lists;
};
BuiltLists BuildImageLists(Args& args, bool async);
// The same, installed with args on 0 (the host's call on its own record);
// the caller holds tGlobalLock and resets the lines' download states after
// an installation (every line's, or the idle lines' after an async one).
int64_t InitLoadImgInfo(const std::shared_ptr<Args>& args, bool async);

// Lookups beside the published lists' own; null (or no index) when nothing matches.
ImageInfoPtr GetFlexImgInfoByIdx(int64_t idx);
ImageInfoPtr GetPkgflxImgInfoByIdx(int64_t idx);
// None (null) is compared only when the list has an entry: empty before a
// load, then AttributeError as the host's scan reads its imgtype.
std::optional<int64_t> GetIdxByImgInfo(const image::ImageInfo* imginfo);
std::optional<int64_t> GetFlexIdxByImgInfo(const image::ImageInfo* imginfo);

// Whole-run download sizes into the caller's record; 0.
int64_t GetGlobalImgDldInfo(const Configuration& args, args::DldInfoClass& tdldinfo);

}  // namespace torvane
