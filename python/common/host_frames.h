#pragma once
// Frames below the bindings are shared and never changed; the host may change
// its records' frames, so a crossing record holds its own copies
// (own_records.h) and a frame member hands out its record's.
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
