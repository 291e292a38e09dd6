#include "image/image_versions.h"

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>

#include "support/errors.h"
#include "support/process_lock.h"

namespace image {
namespace {

// By the descriptor's address; `self` tells a live entry from one of a
// descriptor gone, whose address a new one may take.
struct Entry {
  std::weak_ptr<ImageInfo> self;
  ImagePtr next;
};

// The host's copies of one descriptor's parts and what its own held when
// they were handed or last taken (a change of the descriptor's own since
// hands a new copy at the next read).
struct Lent {
  std::weak_ptr<ImageInfo> of;
  std::shared_ptr<ImageHead> head;
  ImageHead head_seen;
  std::shared_ptr<FlxChoiceItemList> choices;
  FlxChoiceItemList choices_seen;
};

struct Registry {
  // Held by an edit from the version it starts from to the one it links,
  // so that edits made at once (a host thread's without the interpreter
  // beside another's) each start from the one before. Before `mutex`.
  support::ProcessMutex edit_mutex;
  support::ProcessMutex mutex;
  std::map<const ImageInfo*, Entry> entries;
  // By the latest version of the descriptor (moved along with it).
  std::map<const ImageInfo*, Lent> lent;
  std::atomic<uint64_t> made{0};

  Lent& LentOf(const ImagePtr& now) {
    Lent& l = lent[now.get()];
    if (l.of.lock() != now) {
      l = Lent{};
      l.of = now;
    }
    return l;
  }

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
    for (auto it = lent.begin(); it != lent.end();)
      it = it->second.of.expired() ? lent.erase(it) : std::next(it);
  }
};

// A choice list `d` shares (with the version it was copied from, or with
// the choice record it was initialised from) becomes its own, before a set
// can hold it. The host's lists never get here: read at the boundary.
void OwnChoices(ImageInfo& d) {
  if (d.flx_choice_item_list.use_count() > 1)
    d.flx_choice_item_list = std::make_shared<FlxChoiceItemList>(*d.flx_choice_item_list);
}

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

// The new version is made and edited outside the registry's lock, where no
// publisher can take it yet; edits follow one another (edit_mutex).
void EditVersion(const ImagePtr& info, const std::function<void(ImageInfo&)>& edit) {
  Registry& r = registry();
  std::lock_guard editing(r.edit_mutex);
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
  OwnChoices(*next);
  std::lock_guard lock(r.mutex);
  r.entries[now.get()].next = next;
  r.entries[next.get()] = Entry{next, nullptr};
  if (auto it = r.lent.find(now.get()); it != r.lent.end()) {  // the host's copies go along
    Lent l = std::move(it->second);
    r.lent.erase(it);
    if (l.of.lock() == now) {
      l.of = next;
      r.lent.insert_or_assign(next.get(), std::move(l));
    }
  }
  r.made.fetch_add(1, std::memory_order_acq_rel);
}

ImagePtr PublishVersion(const ImagePtr& info) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.Prune();
  ImagePtr now = r.Latest(info);
  Entry& e = r.entries[now.get()];
  if (e.self.lock() != now) {
    OwnChoices(*now);  // published from now on
    e.self = now;
  }
  return now;
}

uint64_t VersionsMade() { return registry().made.load(std::memory_order_acquire); }

std::shared_ptr<ImageHead> HostHead(const ImagePtr& info) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const ImagePtr now = r.Latest(info);
  Lent& l = r.LentOf(now);
  const auto own = now->imghd_raw();
  if (!l.head || *own != l.head_seen) {
    l.head = std::make_shared<ImageHead>(*own);
    l.head_seen = *own;
  }
  return l.head;
}

std::shared_ptr<FlxChoiceItemList> HostChoices(const ImagePtr& info) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const ImagePtr now = r.Latest(info);
  Lent& l = r.LentOf(now);
  const FlxChoiceItemList& own = *now->flx_choice_item_list;
  if (!l.choices || own != l.choices_seen) {
    l.choices = std::make_shared<FlxChoiceItemList>(own);
    l.choices_seen = own;
  }
  return l.choices;
}

HostPart<ImageHead> ReadHostHead(std::shared_ptr<ImageHead> head) {
  if (!head) throw support::TypeError("imghd must be an ImageHead");
  ImageHead read = *head;
  return {std::move(head), std::move(read)};
}

HostPart<FlxChoiceItemList> ReadHostChoices(std::shared_ptr<FlxChoiceItemList> list) {
  if (!list) throw support::TypeError("flx_choice_item_list must be a FlxChoiceItemList");
  FlxChoiceItemList read = *list;
  return {std::move(list), std::move(read)};
}

void SetHostHead(const ImagePtr& info, HostPart<ImageHead> head) {
  auto own = std::make_shared<ImageHead>(head.read);
  EditVersion(info, [&](ImageInfo& d) { d.set_imghd(own); });
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Lent& l = r.LentOf(r.Latest(info));
  l.head = std::move(head.record);
  l.head_seen = std::move(head.read);
}

namespace {

// The host's list as the host's copy of the descriptor's latest version.
void LendChoices(const ImagePtr& info, HostPart<FlxChoiceItemList> list) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Lent& l = r.LentOf(r.Latest(info));
  l.choices = std::move(list.record);
  l.choices_seen = std::move(list.read);
}

}  // namespace

void SetHostChoices(const ImagePtr& info, HostPart<FlxChoiceItemList> list) {
  auto own = std::make_shared<FlxChoiceItemList>(list.read);
  EditVersion(info, [&](ImageInfo& d) { d.flx_choice_item_list = own; });
  LendChoices(info, std::move(list));
}

HostChoice ReadHostChoice(const ChoiceFlxFileInfo& record) {
  HostChoice c{record, ReadHostChoices(record.flx_choice_item_list)};
  c.record.flx_choice_item_list = std::make_shared<FlxChoiceItemList>(c.list.read);
  return c;
}

void InitHostChoice(const ImagePtr& info, HostChoice choice) {
  EditVersion(info, [&](ImageInfo& d) { d.InitFlxInfoByChoice(choice.record); });
  LendChoices(info, std::move(choice.list));
}

HostPartEdits TakeHostPartEdits() {
  HostPartEdits out;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [key, l] : r.lent) {
    const ImagePtr of = l.of.lock();
    if (!of) continue;
    if (l.head && *l.head != l.head_seen) {
      l.head_seen = *l.head;
      out.edits_.emplace_back(of, [hd = l.head_seen](ImageInfo& d) { d.set_imghd(std::make_shared<ImageHead>(hd)); });
    }
    if (l.choices && *l.choices != l.choices_seen) {
      l.choices_seen = *l.choices;
      out.edits_.emplace_back(
          of, [list = l.choices_seen](ImageInfo& d) { d.flx_choice_item_list = std::make_shared<FlxChoiceItemList>(list); });
    }
  }
  return out;
}

void HostPartEdits::Apply() const {
  for (const auto& [info, edit] : edits_) EditVersion(info, edit);
}

}  // namespace image
