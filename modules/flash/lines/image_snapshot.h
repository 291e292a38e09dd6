#pragma once
// The one preparation of an image: its header made or read and its body read
// into a snapshot that every check judges and every send sends. A snapshot
// never changes; the shared descriptor holds the last one a check or a send
// accepted, and a file replaced since gives a new snapshot, never installed
// until it is accepted. Bytes a check refused are remembered with the check's
// code for the chip it judged them on, however their file is touched, copied
// or loaded again; another chip judges them afresh.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "args/args.h"
#include "image/image_info.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/process_lock.h"

namespace torvane {

class LineSession;

class Snapshot {
 public:
  Snapshot(std::shared_ptr<image::ImageInfo> image, support::FileIdentity body_id, support::FileIdentity head_id)
      : image_(std::move(image)), body_id_(body_id), head_id_(head_id) {}
  // The header and the bytes to send (header, then body).
  const image::ImageInfo& Image() const { return *image_; }
  // The same, for a download view; nothing changes it.
  const std::shared_ptr<image::ImageInfo>& ImagePtr() const { return image_; }
  // The body file the bytes came from.
  const support::FileIdentity& BodyId() const { return body_id_; }
  // The header file read with it (none when the header is made).
  const support::FileIdentity& HeadId() const { return head_id_; }
  // SHA-256 of the bytes to send, made once at its first use.
  const support::Bytes& Digest() const;

 private:
  const std::shared_ptr<image::ImageInfo> image_;
  const support::FileIdentity body_id_;
  const support::FileIdentity head_id_;
  mutable support::ProcessMutex digest_mutex_;
  mutable support::Bytes digest_;
};
using SnapshotPtr = std::shared_ptr<const Snapshot>;

enum class HeadKind { Image, Agent };

// The security facts of a chip as the gate read them: the chip record as it
// came, the secure-boot flag of its platform bits and a digest of the keys
// it fed back.
struct ChipSecFacts {
  support::Bytes record;
  int64_t sec_en = 0;
  support::Bytes keys;
  bool operator==(const ChipSecFacts&) const = default;
};

// The snapshot of `info` as its files are now, under the image lock: a copy
// of the descriptor while its body and header files are those its bytes
// came from, else a new one made on a copy (the descriptor is left as it
// was). A header a caller changed in the descriptor is the snapshot's. `before_header` runs
// before a header is made and may refuse. (0, snapshot) or (code, null).
std::pair<int64_t, SnapshotPtr> PrepareSnapshot(LineSession& line, const args::Args& args,
                                                const std::shared_ptr<image::ImageInfo>& info, HeadKind kind,
                                                const std::function<int64_t()>& before_header = {});

// `snap` accepted for `info`: the next preparation finds it.
void InstallSnapshot(LineSession& line, const std::shared_ptr<image::ImageInfo>& info, const SnapshotPtr& snap);

// The bytes of digest `digest` refused by a check with `code` on the chip of
// `chip`; the code they were refused with on that chip, if they were; and
// whether any chip refused them.
void RefuseBytes(const support::Bytes& digest, const ChipSecFacts& chip, int64_t code);
std::optional<int64_t> RefusedWith(const support::Bytes& digest, const ChipSecFacts& chip);
bool RefusedAnywhere(const support::Bytes& digest);

}  // namespace torvane
