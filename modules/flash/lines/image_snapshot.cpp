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

struct Refusal {
  support::FileIdentity body_id;
  support::Bytes digest;
  int64_t code;
};

// What the line's snapshots leave by descriptor, for as long as the
// descriptor lives (its set may be installed on every line): the one
// installed and those refused. Published whole, so a forked child inherits
// a version as it stood. A descriptor without an owner (one a caller lends
// for a call) keeps none.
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
  void Refuse(const std::shared_ptr<ImageInfo>& info, Refusal refusal) {
    // One entry per refused version: a station failing the same file again keeps one.
    Change(info, [&](Record& r) {
      const bool known = std::any_of(r.refused.begin(), r.refused.end(), [&](const Refusal& k) {
        return k.body_id == refusal.body_id && k.digest == refusal.digest;
      });
      if (!known) r.refused.push_back(std::move(refusal));
    });
  }
  std::optional<int64_t> Refused(const std::shared_ptr<ImageInfo>& info, const Snapshot& snap) const {
    const auto map = map_.get();
    const Record* r = Find(info, map);
    if (!r) return std::nullopt;
    for (const Refusal& refusal : r->refused)
      if (refusal.body_id == snap.BodyId() && refusal.digest == snap.Digest()) return refusal.code;
    return std::nullopt;
  }

 private:
  struct Record {
    SnapshotPtr installed;
    std::vector<Refusal> refused;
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

void RefuseSnapshot(const std::shared_ptr<ImageInfo>& info, const Snapshot& snap, int64_t code) {
  records().Refuse(info, {snap.BodyId(), snap.Digest(), code});
}

std::optional<int64_t> RefusedWith(const std::shared_ptr<ImageInfo>& info, const Snapshot& snap) {
  return records().Refused(info, snap);
}

}  // namespace torvane
