#include "flash/lines/image_snapshot.h"

#include <algorithm>
#include <map>
#include <vector>

#include "flash/lines/line_session.h"
#include "image/image_io.h"
#include "support/digest.h"
#include "support/joined_bytes.h"
#include "support/process_lock.h"

namespace torvane {

using image::ImageInfo;

const support::Bytes& Snapshot::Digest() const {
  std::lock_guard lock(digest_mutex_);
  if (digest_.empty()) {
    if (const auto data = image_->data()) digest_ = support::sha256(*data);
  }
  return digest_;
}

namespace {

// What the line's snapshots leave by descriptor, for as long as the
// descriptor lives (its set may be installed on every line): the one
// installed. Published whole, so a forked child inherits a version as it
// stood. A descriptor without an owner (one a caller lends for a call)
// keeps none.
class Records {
 public:
  void Install(const std::shared_ptr<ImageInfo>& info, SnapshotPtr snap) {
    Change(info, [&](Record& r) { r.installed = std::move(snap); });
  }
  SnapshotPtr Installed(const std::shared_ptr<ImageInfo>& info) const {
    const auto map = map_.get();
    const Record* r = Find(info, map);
    return r ? r->installed : nullptr;
  }
 private:
  struct Record {
    SnapshotPtr installed;
  };
  using Map = std::map<std::weak_ptr<ImageInfo>, Record, std::owner_less<std::weak_ptr<ImageInfo>>>;

  static const Record* Find(const std::shared_ptr<ImageInfo>& info, const std::shared_ptr<const Map>& map) {
    if (info.use_count() == 0 || !map) return nullptr;
    const auto it = map->find(info);
    return it == map->end() ? nullptr : &it->second;
  }
  template <class F>
  void Change(const std::shared_ptr<ImageInfo>& info, F&& f) {
    if (info.use_count() == 0) return;
    map_.update([&](const std::shared_ptr<const Map>& now) {
      auto next = std::make_shared<Map>(now ? *now : Map{});
      std::erase_if(*next, [](const auto& kv) { return kv.first.expired(); });
      f((*next)[info]);
      return std::shared_ptr<const Map>(std::move(next));
    });
  }
  support::Published<Map> map_;
};

Records& records() {
  static auto* r = new Records;
  return *r;
}
// Made when the library loads, not by a line's first preparation: a child
// forked while a thread was making it would wait on the static's guard.
[[maybe_unused]] const bool g_records_made = (records(), true);

// Bytes refused, by their digest and the chip they were judged on: one
// entry per pair, whichever file or set they came from. Published whole, as
// the records are.
class Refusals {
 public:
  void Add(const support::Bytes& digest, const ChipSecFacts& chip, int64_t code) {
    list_.update([&](const std::shared_ptr<const List>& now) {
      if (now && Find(*now, digest, chip)) return now;
      auto next = std::make_shared<List>(now ? *now : List{});
      next->push_back({digest, chip, code});
      return std::shared_ptr<const List>(std::move(next));
    });
  }
  std::optional<int64_t> For(const support::Bytes& digest, const ChipSecFacts& chip) const {
    const auto list = list_.get();
    const Refusal* r = list ? Find(*list, digest, chip) : nullptr;
    return r ? std::optional<int64_t>(r->code) : std::nullopt;
  }
  bool Any(const support::Bytes& digest) const {
    const auto list = list_.get();
    return list && std::any_of(list->begin(), list->end(), [&](const Refusal& r) { return r.digest == digest; });
  }

 private:
  struct Refusal {
    support::Bytes digest;
    ChipSecFacts chip;
    int64_t code;
  };
  using List = std::vector<Refusal>;
  static const Refusal* Find(const List& list, const support::Bytes& digest, const ChipSecFacts& chip) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Refusal& r) { return r.digest == digest && r.chip == chip; });
    return it == list.end() ? nullptr : &*it;
  }
  support::Published<List> list_;
};

Refusals& refusals() {
  static auto* r = new Refusals;
  return *r;
}
[[maybe_unused]] const bool g_refusals_made = (refusals(), true);

int64_t make_header(ImageInfo& copy, const args::Args& args, HeadKind kind, const support::Bytes* body) {
  if (kind == HeadKind::Agent) return copy.GenAgImghd(args);
  return body ? copy.GenImghdFromBody(args, *body) : copy.GenImghd(args);
}

}  // namespace

// The body file is read once: a header made again (no header file kept) and
// the body loaded with it come from those bytes, so the two are of one
// version of the file, even while it is being replaced.
std::pair<int64_t, SnapshotPtr> PrepareSnapshot(LineSession& line, const args::Args& args,
                                                const std::shared_ptr<ImageInfo>& info, HeadKind kind,
                                                const std::function<int64_t()>& before_header) {
  ImageLockScope lock(line);
  const auto [body_id, body_stale] = info->CheckBody();
  const std::string head = info->headpath();
  const support::FileIdentity head_id =
      head.empty() ? support::FileIdentity{} : support::identity_at(image::FsPath(head));
  const SnapshotPtr installed = records().Installed(info);
  const bool stale = body_stale || (installed && installed->HeadId() != head_id);
  const bool regen = info->GetGenImgHdFlag() == 0 || stale;
  const bool load = regen || info->GetLoadImgFlag() == 0;
  if (!load) return {0, std::make_shared<const Snapshot>(info->DeepCopy(), info->LoadedBodyId(), head_id)};
  if (regen && before_header)
    if (const int64_t ret = before_header()) return {ret, nullptr};
  const auto copy = info->DeepCopy();
  // Without readable bytes the steps read and refuse with their own lines.
  const std::shared_ptr<const support::Bytes> body = copy->ReadBody();
  if (regen)
    if (const int64_t ret = make_header(*copy, args, kind, body.get())) return {ret, nullptr};
  if (const int64_t ret = body ? copy->LoadImageFromBody(args, body) : copy->LoadImage(args)) return {ret, nullptr};
  copy->SetLoadedBodyId(body_id);
  return {0, std::make_shared<const Snapshot>(copy, body_id, head_id)};
}

void InstallSnapshot(LineSession& line, const std::shared_ptr<ImageInfo>& info, const SnapshotPtr& snap) {
  ImageLockScope lock(line);
  records().Install(info, snap);
  const ImageInfo& from = snap->Image();
  if (info->GetLoadImgFlag() != 0 && info->LoadedBodyId() == snap->BodyId() && info->data() == from.data()) return;
  info->set_imghd(std::make_shared<image::ImageHead>(*from.imghd_raw()));
  info->set_data(from.data());
  info->set_size(from.size());
  info->set_totalsize(from.totalsize());
  info->SetGenImgHdFlag(1);
  info->SetLoadImgFlag(1);
  info->SetLoadedBodyId(snap->BodyId());
}

void RefuseBytes(const support::Bytes& digest, const ChipSecFacts& chip, int64_t code) {
  if (!digest.empty()) refusals().Add(digest, chip, code);
}

std::optional<int64_t> RefusedWith(const support::Bytes& digest, const ChipSecFacts& chip) {
  return refusals().For(digest, chip);
}

bool RefusedAnywhere(const support::Bytes& digest) { return !digest.empty() && refusals().Any(digest); }

}  // namespace torvane
