#include "flash/lines/image_snapshot.h"

#include <algorithm>
#include <vector>

#include "flash/lines/line_session.h"
#include "image/image_io.h"
#include "support/joined_bytes.h"
#include "support/process_lock.h"

namespace torvane {

using image::ImageInfo;

namespace {

// Bytes refused, by their digest and the chip they were judged on: one
// entry per pair, whichever file or set they came from. Published whole, so
// a forked child inherits a version as it stood.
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

int64_t make_header(ImageInfo& copy, const args::Configuration& args, const HeadInputs& head, HeadKind kind,
                    const support::Bytes* body) {
  if (kind == HeadKind::Agent) return copy.GenAgImghdFor(args, head);
  return body ? copy.GenImghdFromBody(args, head, *body) : copy.GenImghdFor(args, head);
}

}  // namespace

// The body file is read once: a header made again (no header file kept) and
// the body loaded with it come from those bytes, so the two are of one
// version of the file, even while it is being replaced.
std::pair<int64_t, SnapshotPtr> PrepareSnapshot(LineSession& line, const args::Configuration& args,
                                                const std::shared_ptr<ImageInfo>& info, HeadKind kind,
                                                const HeadInputs& head_in,
                                                const std::function<int64_t()>& before_header) {
  ImageLockScope lock(line);
  const auto [body_id, body_stale] = info->CheckBody();
  const std::string head = info->headpath();
  const support::FileIdentity head_id =
      head.empty() ? support::FileIdentity{} : support::identity_at(image::FsPath(head));
  const auto accepted_head = info->AcceptedHeadId();
  // Taken before a header is made: a key file replaced while it is made is
  // seen as replaced at the next preparation.
  const auto accepted_keys = info->AcceptedKeys();
  std::optional<kerrow::KeyFileContents> keys;
  if (kind == HeadKind::Image) keys = image::HeaderKeyContents(args, head_in);
  const bool stale = body_stale || (accepted_head && *accepted_head != head_id) ||
                     (accepted_keys && keys && *accepted_keys != *keys);
  const bool regen = info->GetGenImgHdFlag() == 0 || stale;
  const bool load = regen || info->GetLoadImgFlag() == 0;
  if (!regen) keys = accepted_keys;
  if (!load) return {0, std::make_shared<const Snapshot>(info->DeepCopy(), info->LoadedBodyId(), head_id, keys)};
  if (regen && before_header)
    if (const int64_t ret = before_header()) return {ret, nullptr};
  const auto copy = info->DeepCopy();
  // Without readable bytes the steps read and refuse with their own lines.
  const std::shared_ptr<const support::Bytes> body = copy->ReadBody();
  if (regen)
    if (const int64_t ret = make_header(*copy, args, head_in, kind, body.get())) return {ret, nullptr};
  if (const int64_t ret = body ? copy->LoadImageFromBody(args, body) : copy->LoadImage(args)) return {ret, nullptr};
  copy->SetLoadedBodyId(body_id);
  return {0, std::make_shared<const Snapshot>(copy, body_id, head_id, std::move(keys))};
}

void InstallSnapshot(LineSession& line, const std::shared_ptr<ImageInfo>& info, const SnapshotPtr& snap) {
  ImageLockScope lock(line);
  info->Install(snap);
}

void RefuseBytes(const support::Bytes& digest, const ChipSecFacts& chip, int64_t code) {
  if (!digest.empty()) refusals().Add(digest, chip, code);
}

std::optional<int64_t> RefusedWith(const support::Bytes& digest, const ChipSecFacts& chip) {
  return refusals().For(digest, chip);
}

bool RefusedAnywhere(const support::Bytes& digest) { return !digest.empty() && refusals().Any(digest); }

}  // namespace torvane
