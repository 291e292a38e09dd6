#include "image/body_store.h"

#include <iterator>

#include "image/image_io.h"

namespace image {

using support::Bytes;

std::shared_ptr<const Bytes> BodyStore::Read(const std::string& native_path) {
  const auto fd = OpenFile(native_path);
  if (!fd) return nullptr;
  const support::FileIdentity id = support::identity_of(*fd, native_path);
  {
    std::lock_guard lock(mutex_);
    const auto it = held_.find(id);
    if (it != held_.end())
      if (auto bytes = it->second.lock()) return bytes;
  }
  auto bytes = std::make_shared<const Bytes>(support::read_open(*fd, static_cast<size_t>(id.size), native_path));
  // Bytes of a file that changed while it was read stand for no identity.
  if (static_cast<int64_t>(bytes->size()) != id.size || support::identity_of(*fd, native_path) != id) return bytes;
  std::lock_guard lock(mutex_);
  for (auto it = held_.begin(); it != held_.end();) it = it->second.expired() ? held_.erase(it) : std::next(it);
  held_[id] = bytes;
  return bytes;
}

}  // namespace image
