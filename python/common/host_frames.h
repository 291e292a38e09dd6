#pragma once
// The product frames of the host's records. A frame below the bindings is
// never changed once made, and records share it; the host may change its own
// records' frames, so a record crossing the boundary holds its own copies
// (own_records.h) and a frame member hands out the frame its record holds.
#include <memory>

#include "args/args.h"
#include "python/common/own_records.h"
#include "python/common/pyhost.h"

namespace halvery {
class HalveryClass;
}

namespace flashpy {

// A frame member for def_property: its frame (or None); assigning keeps it.
template <class Owner>
auto frame_get(args::Frame Owner::*member) {
  return [member](Owner& o) { return object_or_none(std::const_pointer_cast<halvery::HalveryClass>(o.*member)); };
}
template <class Owner>
auto frame_set(args::Frame Owner::*member) {
  return [member](Owner& o, py::handle frame) { o.*member = object_from_host<halvery::HalveryClass>(frame); };
}

}  // namespace flashpy
