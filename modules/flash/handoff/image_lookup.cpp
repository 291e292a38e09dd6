// Position and index lookups of the flexible lists, and the whole-run
// download sizes.
#include <functional>

#include "config/args_fields.h"
#include "flash/handoff/module_helpers.h"
#include "flash/handoff/image_build.h"
#include "flash/handoff/param_handoff.h"
#include "support/errors.h"

namespace torvane {

namespace {

// Position lookup: only the upper bound is tested; a negative index counts
// from the end, below minus the length it is out of range.
ImageInfoPtr by_idx(const ImageList& list, int64_t idx) {
  const auto n = static_cast<int64_t>(list.size());
  if (idx >= n) return nullptr;
  if (idx < -n) throw support::IndexError("list index out of range");
  return list[idx < 0 ? idx + n : idx];
}

std::optional<int64_t> idx_of(const ImageList& list, const image::ImageInfo* imginfo) {
  if (!list.empty() && !imginfo) throw support::AttributeError("'NoneType' object has no attribute 'imgtype'");
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->imgtype == imginfo->imgtype) return static_cast<int64_t>(i);
  return std::nullopt;
}

void add_sizes(const ImageList& list, args::DldInfoClass& d) {
  for (const auto& img : list)
    if (img) d.UpdImgDldSize(img->imgtype, img->GetTotalSize());
}

}  // namespace

ImageInfoPtr GetFlexImgInfoByIdx(int64_t idx) { return by_idx(PublishedImageLists()->fleximglist, idx); }
ImageInfoPtr GetPkgflxImgInfoByIdx(int64_t idx) { return by_idx(PublishedImageLists()->pkgflximglist, idx); }

std::optional<int64_t> GetIdxByImgInfo(const image::ImageInfo* i) { return idx_of(PublishedImageLists()->imglist, i); }
std::optional<int64_t> GetFlexIdxByImgInfo(const image::ImageInfo* i) {
  return idx_of(PublishedImageLists()->fleximglist, i);
}

namespace {

// What the whole-run walk reads of its record, each when the walk needs it.
struct DldInfoReads {
  std::function<int64_t()> bootloader2_support, bl2skip, cpsys_support, cp_sysskip;
  std::function<bool(const std::string&)> load_skipped;
};

int64_t global_dld_info(const DldInfoReads& r, args::DldInfoClass& tdldinfo) {
  const auto lists = PublishedImageLists();
  for (const auto& img : lists->imglist) {
    if (img->imgtype == "bootld2" && r.bootloader2_support() != 1 && r.bl2skip() == 1) {
      ModLog()->log("GetGlobalImgDldInfo bootld2 not included");
      continue;
    }
    if (img->imgtype == "cp_system" && r.cpsys_support() != 1 && r.cp_sysskip() == 1) {
      ModLog()->log("GetGlobalImgDldInfo cp_system not included");
      continue;
    }
    tdldinfo.UpdImgDldSize(img->imgtype, img->GetTotalSize());
  }
  for (const auto& img : lists->appended_resimg_list)
    if (!r.load_skipped(img->imgtype)) tdldinfo.UpdImgDldSize(img->imgtype, img->GetTotalSize());
  add_sizes(lists->fleximglist, tdldinfo);
  add_sizes(lists->pkgflximglist, tdldinfo);
  return 0;
}

}  // namespace

int64_t GetGlobalImgDldInfo(const Configuration& args, args::DldInfoClass& tdldinfo) {
  return global_dld_info({[&] { return args.bootloader2_support; }, [&] { return args.bl2skip; },
                          [&] { return args.cpsys_support; }, [&] { return args.cp_sysskip; },
                          [&](const std::string& t) { return args.apndresimg_loadskip_set.count(t) != 0; }},
                         tdldinfo);
}

namespace {

// The fields the walk may read: each one the host has is converted before
// the walk, so that a value of another kind is refused whatever the lists.
constexpr quillet::RequestField kGlobalDldFields[] = {
    {"bootloader2_support", false}, {"bl2skip", false},   {"cpsys_support", false},
    {"cp_sysskip", false},          {"apndresimg_loadskip_set", false}, {"flexlist", false}};

}  // namespace

std::span<const quillet::RequestField> GlobalDldFields() { return kGlobalDldFields; }

int64_t GetGlobalImgDldInfo(const DldInfoFields& read, args::DldInfoClass& tdldinfo) {
  const auto need = [&read](std::string_view name) -> const Args& {
    if (auto m = read.missing.find(name); m != read.missing.end()) std::rethrow_exception(m->second);
    return read.fields;
  };
  return global_dld_info({[&] { return need("bootloader2_support").bootloader2_support; },
                          [&] { return need("bl2skip").bl2skip; }, [&] { return need("cpsys_support").cpsys_support; },
                          [&] { return need("cp_sysskip").cp_sysskip; },
                          [&](const std::string& t) {
                            return need("apndresimg_loadskip_set").apndresimg_loadskip_set.count(t) != 0;
                          }},
                         tdldinfo);
}

}  // namespace torvane
