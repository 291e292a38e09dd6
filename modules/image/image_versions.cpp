#include "image/image_versions.h"

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>

#include "support/process_lock.h"

namespace image {
namespace {

// By the descriptor's address; `self` tells a live entry from one of a
// descriptor gone, whose address a new one may take.
struct Entry {
  std::weak_ptr<ImageInfo> self;
  ImagePtr next;
};

struct Registry {
  support::ProcessMutex mutex;
  std::map<const ImageInfo*, Entry> entries;
  std::atomic<uint64_t> made{0};

  Entry* Find(const ImagePtr& info) {
    const auto it = entries.find(info.get());
    if (it == entries.end()) return nullptr;
    if (it->second.self.lock() == info) return &it->second;
    entries.erase(it);
    return nullptr;
  }
  ImagePtr Latest(ImagePtr info) {
    while (const Entry* e = Find(info)) {
      if (!e->next) break;
      info = e->next;
    }
    return info;
  }
  void Prune() {
    for (auto it = entries.begin(); it != entries.end();)
      it = it->second.self.expired() ? entries.erase(it) : std::next(it);
  }
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}
// Made when the library loads, not by a thread's first use: a child forked
// while a thread was making it would wait on the static's guard for good.
[[maybe_unused]] const bool g_registry_made = (registry(), true);

}  // namespace

ImagePtr CurrentVersion(const ImagePtr& info) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.Latest(info);
}

// The host's edits come one at a time (each under the interpreter's hold);
// the new version is made and edited outside the registry's lock, where no
// publisher can take it yet.
void EditVersion(const ImagePtr& info, const std::function<void(ImageInfo&)>& edit) {
  Registry& r = registry();
  ImagePtr now;
  {
    std::lock_guard lock(r.mutex);
    now = r.Latest(info);
    if (!r.Find(now)) now.reset();
  }
  if (!now) {  // a descriptor no set was published with
    edit(*info);
    return;
  }
  ImagePtr next = now->DeepCopy();
  edit(*next);
  std::lock_guard lock(r.mutex);
  r.entries[now.get()].next = next;
  r.entries[next.get()] = Entry{next, nullptr};
  r.made.fetch_add(1, std::memory_order_acq_rel);
}

ImagePtr PublishVersion(const ImagePtr& info) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.Prune();
  ImagePtr now = r.Latest(info);
  r.entries[now.get()].self = now;
  return now;
}

uint64_t VersionsMade() { return registry().made.load(std::memory_order_acquire); }

}  // namespace image
