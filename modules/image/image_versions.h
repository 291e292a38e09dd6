#pragma once
// Versions of the descriptors a published image set holds. The host never
// changes such a descriptor: its edit goes to the descriptor's next version,
// a copy made then, which the next set taken from the publisher holds in its
// place; a command keeps the set it took, so it sees none of the edit. The
// host reads a descriptor it holds through its latest version.
#include <cstdint>
#include <functional>
#include <memory>

#include "image/image_info.h"

namespace image {

using ImagePtr = std::shared_ptr<ImageInfo>;

// The descriptor that stands for `info` now: its latest version, else itself.
ImagePtr CurrentVersion(const ImagePtr& info);
// A host edit: `edit` applied to `info` itself when no set was published
// with it, else to a next version of the descriptor that stands for it now,
// made here (one version per edit).
void EditVersion(const ImagePtr& info, const std::function<void(ImageInfo&)>& edit);
// What a publisher puts in its next set for `info`: its latest version,
// held by a published set from now on (so the host edits it no more).
ImagePtr PublishVersion(const ImagePtr& info);
// Changes with every version an edit makes.
uint64_t VersionsMade();

}  // namespace image
