/*
 * Keeps the current main image list behind a mutex: a load swaps in a complete list, and a lookup
 * copies the pointer under the lock, then indexes without it.
 */
#include "flash/image_lists.h"

#include <mutex>

namespace torvane {
namespace {

std::mutex g_mutex;
std::shared_ptr<const ImgList> g_imglist = std::make_shared<ImgList>();

}  // namespace

void SetMainImgList(ImgList list) {
  auto next = std::make_shared<const ImgList>(std::move(list));
  std::lock_guard lock(g_mutex);
  // next now holds the old list; declared before the lock, it is released after the mutex is
  // unlocked.
  g_imglist.swap(next);
}

std::shared_ptr<image::ImageInfo> GetImgInfoByIdx(int64_t idx) {
  std::shared_ptr<const ImgList> list;
  {
    std::lock_guard lock(g_mutex);
    list = g_imglist;
  }
  if (idx < 0 || static_cast<size_t>(idx) >= list->size()) return nullptr;
  return (*list)[static_cast<size_t>(idx)];
}

}  // namespace torvane
