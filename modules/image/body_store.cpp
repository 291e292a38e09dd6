/*
 * Shares one copy of a file's bytes among its readers through weak pointers keyed by file
 * identity. The lock covers only the map, never the file read.
 */
#include "image/body_store.h"

#include <iterator>

#include "image/image_io.h"

namespace image {

using support::Bytes;

BodyStore::Held& BodyStore::held() {
  // Placement new skips the old map's destructor, which could walk nodes left half changed at the
  // fork.
  fresh_.check([this] { new (&held_) Held(); });
  return held_;
}

std::shared_ptr<const Bytes> BodyStore::Read(const std::string& native_path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto fd = OpenFile(native_path);
    if (!fd) return nullptr;
    const support::FileIdentity id = support::identity_of(*fd, native_path);
    {
      std::lock_guard lock(mutex_);
      const auto it = held().find(id);
      if (it != held().end())
        if (auto bytes = it->second.lock()) return bytes;
    }
    auto bytes = std::make_shared<const Bytes>(support::read_open(*fd, static_cast<size_t>(id.size), native_path));
    // Bytes of a file that changed while it was read are no file's.
    if (static_cast<int64_t>(bytes->size()) != id.size || support::identity_of(*fd, native_path) != id) continue;
    std::lock_guard lock(mutex_);
    Held& h = held();
    // Expired entries are dropped at each insert, so replaced files do not pile up.
    for (auto it = h.begin(); it != h.end();) it = it->second.expired() ? h.erase(it) : std::next(it);
    h[id] = bytes;
    return bytes;
  }
  return nullptr;
}

}  // namespace image
