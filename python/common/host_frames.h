#pragma once
// The product frames of the host's records. A frame below the bindings is
// never changed once made, and the records holding it share it; the host
// may change the frames of its own records. So a frame the host can change
// is never one a record of the system holds: the host is handed a frame of
// its record's own (the one it set or read there before, else a copy put in
// its place), and a call's own copy of a record holds copies of its frames.
#include <memory>

#include "args/args.h"
#include "python/common/own_records.h"

namespace halvery {
class HalveryClass;
}

namespace flashpy {

// The frame in `slot` of a record the host holds, as the host may change it
// (none: None). Under the GIL.
std::shared_ptr<halvery::HalveryClass> host_frame(args::Frame& slot);
// The frame `slot` holds now is the host's own there (it set it). Under the GIL.
void keep_host_frame(args::Frame& slot);
// A call's own copy `a` of a record made to hold copies of its frames.
void own_frames(args::Args& a);

// A frame member of a record the host holds, for def_property: reading
// gives the host's frame (or None), assigning keeps the given frame.
template <class Owner>
auto frame_get(args::Frame Owner::*member) {
  return [member](Owner& o) { return host_frame(o.*member); };
}
template <class Owner>
auto frame_set(args::Frame Owner::*member) {
  return [member](Owner& o, std::shared_ptr<halvery::HalveryClass> frame) {
    o.*member = std::move(frame);
    keep_host_frame(o.*member);
  };
}

}  // namespace flashpy
