#pragma once
// The one preparation of an image: its header made or read and its body read
// into a snapshot that every check judges and every send sends. A snapshot
// never changes; the shared descriptor holds the last one a check or a send
// accepted (its flags and loaded bytes are read from it), and a file
// replaced since gives a new snapshot, never installed until it is accepted. Bytes a check refused are remembered with the check's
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

namespace torvane {

class LineSession;

using Snapshot = image::Snapshot;
using SnapshotPtr = image::SnapshotPtr;

enum class HeadKind { Image, Agent };

// The security facts of a chip as the gate read them: the chip record as it
// came, the secure-boot flag of its platform bits and a digest of the keys
// it fed back; and where a chip must be told from another of the same facts
// (the chip a ROM version's waiver is kept for), its own ID.
struct ChipSecFacts {
  support::Bytes record;
  int64_t sec_en = 0;
  support::Bytes keys;
  support::Bytes id;
  bool operator==(const ChipSecFacts&) const = default;
};

using image::HeadInputs;
inline HeadInputs HeadOf(const image::ImageInfo& info) { return {info.imgid, info.burnaddr}; }

// The snapshot of `info` as its files are now, under the image lock: a copy
// of the descriptor while its body and header files are those its bytes
// came from and the key files a header made here was made from hold what
// they held, else a new one made on a copy (the descriptor is left as it
// was). A header a caller changed in the descriptor is the snapshot's. A
// header made here is made from `head` and the settings of `args`.
// `before_header` runs before a header is made and may refuse. (0, snapshot)
// or (code, null).
std::pair<int64_t, SnapshotPtr> PrepareSnapshot(LineSession& line, const args::Configuration& args,
                                                const std::shared_ptr<image::ImageInfo>& info, HeadKind kind,
                                                const HeadInputs& head,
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
