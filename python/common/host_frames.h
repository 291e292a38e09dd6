#pragma once
// The product frames of the host's records. A frame below the bindings is
// never changed once made, and the records holding it share it; the host
// may change the frames of its own records. A frame the host can change is
// never one a record of the system holds: a record crossing to or from the
// host holds copies of its own of its frames, as of its listed records
// (own_records.h), so a frame member hands out the frame its record holds.
#include <memory>

#include "args/args.h"
#include "python/common/own_records.h"
#include "python/common/pyhost.h"

namespace halvery {
class HalveryClass;
}

namespace flashpy {

// A frame member of a record the host holds, for def_property: reading
// gives the record's frame (or None), assigning keeps the given frame.
template <class Owner>
auto frame_get(args::Frame Owner::*member) {
  return [member](Owner& o) { return object_or_none(std::const_pointer_cast<halvery::HalveryClass>(o.*member)); };
}
template <class Owner>
auto frame_set(args::Frame Owner::*member) {
  return [member](Owner& o, py::handle frame) { o.*member = object_from_host<halvery::HalveryClass>(frame); };
}

}  // namespace flashpy
