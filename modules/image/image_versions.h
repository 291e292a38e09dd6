#pragma once
// Versions of the descriptors a published image set holds. The host never
// changes such a descriptor: its edit goes to the descriptor's next version,
// a copy made then, which the next set taken from the publisher holds in its
// place; a command keeps the set it took, so it sees none of the edit. The
// host reads a descriptor it holds through its latest version.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "image/image_info.h"

namespace image {

using ImagePtr = std::shared_ptr<ImageInfo>;

// The descriptor that stands for `info` now: its latest version, else itself.
ImagePtr CurrentVersion(const ImagePtr& info);
// A host edit: `edit` applied to `info` itself when no set was published
// with it, else to a next version of the descriptor that stands for it now,
// made here (one version per edit). Edits follow one another; one may take
// long (a load reads the body file).
void EditVersion(const ImagePtr& info, const std::function<void(ImageInfo&)>& edit);
// What a publisher puts in its next set for `info`: its latest version,
// held by a published set from now on (so the host edits it no more).
ImagePtr PublishVersion(const ImagePtr& info);
// Changes with every version an edit makes.
uint64_t VersionsMade();

// The parts of a descriptor the host is handed: copies of its header record
// and its choice list, the same at every read while the descriptor's own
// are unchanged; the host changes them in place. Only the host's boundary
// touches them, under the interpreter's hold; a change of one reaches the
// descriptor as an edit (TakeHostPartEdits), never in place.
std::shared_ptr<ImageHead> HostHead(const ImagePtr& info);
std::shared_ptr<FlxChoiceItemList> HostChoices(const ImagePtr& info);
// A record the host sets as a descriptor's part, read under the
// interpreter's hold (another host thread may write it once the hold is let
// go): the record the host keeps as its copy, and what it held then.
template <class T>
struct HostPart {
  std::shared_ptr<T> record;
  T read;
};
HostPart<ImageHead> ReadHostHead(std::shared_ptr<ImageHead> head);
HostPart<FlxChoiceItemList> ReadHostChoices(std::shared_ptr<FlxChoiceItemList> list);
// The record as read set as the descriptor's (an edit of it).
void SetHostHead(const ImagePtr& info, HostPart<ImageHead> head);
void SetHostChoices(const ImagePtr& info, HostPart<FlxChoiceItemList> list);
// A chip-id choice record the host hands a descriptor, read under the hold:
// its fields with a list of their own, and the host's list as read.
struct HostChoice {
  ChoiceFlxFileInfo record;
  HostPart<FlxChoiceItemList> list;
};
HostChoice ReadHostChoice(const ChoiceFlxFileInfo& record);
// InitFlxInfoByChoice with the record as read (an edit); the host's list
// then stands for the descriptor's, as a list the host set does.
void InitHostChoice(const ImagePtr& info, HostChoice choice);
// The edits the host's copies changed since they were handed or last taken,
// taken under the hold; applied (EditVersion) without it.
class HostPartEdits {
 public:
  bool empty() const { return edits_.empty(); }
  void Apply() const;

 private:
  friend HostPartEdits TakeHostPartEdits();
  std::vector<std::pair<ImagePtr, std::function<void(ImageInfo&)>>> edits_;
};
HostPartEdits TakeHostPartEdits();

}  // namespace image
