#pragma once
// The shared main image list that every line reads: installed whole by the
// parameter load, looked up by slot. (The image-list model builds it.)
#include <cstdint>
#include <memory>
#include <vector>

#include "image/image_info.h"

namespace torvane {

// The slot of the agent image.
inline constexpr int64_t imgidx_ag = 0;

using ImgList = std::vector<std::shared_ptr<image::ImageInfo>>;

// Replaces the main image list.
void SetMainImgList(ImgList list);
// The descriptor in slot `idx`; null when the list has no such slot.
std::shared_ptr<image::ImageInfo> GetImgInfoByIdx(int64_t idx);

}  // namespace torvane
