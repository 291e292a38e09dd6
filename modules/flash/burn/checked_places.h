#pragma once
// Where the installed set's images lie, for every command that writes the
// chip's flash: nothing is burned or written over them but the images
// themselves.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "args/args.h"
#include "flash/handoff/param_handoff.h"
#include "flash/lines/agent_sec_state.h"
#include "image/image_info.h"

namespace torvane {

// A range of a storage: what lies there, the storage's name and the offsets.
struct ImagePlace {
  std::string imgtype, stor;
  int64_t start = 0, end = 0;
  bool Overlaps(const ImagePlace& o) const { return stor == o.stor && start < o.end && o.start < end; }
};

// Whether the line's pass holds for `set` on the device `port`, whatever
// the command's record: what it judged keeps its bytes and place.
bool PassHoldsFor(const AgentSecState& sec, const CommandSet& set, const std::string& port);

// A flexible image's type (of the configuration or of a package).
bool IsFlexibleType(const std::string& imgtype);

// The places of every image of `set` that lies in a flash (the agent, which
// runs from memory, aside), checked or not, burned by this command or
// skipped, each in the flash its label in the set names: an image the
// line's passed check read at the place the pass keeps for it, any other
// as its descriptor places it now (its loaded header, else its configured
// address and body file). `own` leaves out the caller's images (by
// descriptor).
std::vector<ImagePlace> SetPlaces(const AgentSecState& sec, const CommandSet& set, const std::string& port,
                                  const args::Configuration& args, const std::function<bool(const image::ImageInfo&)>& own = {});

// The first of `places` that `where` overlaps, or none.
std::optional<ImagePlace> FirstOverlap(const std::vector<ImagePlace>& places, const ImagePlace& where);

}  // namespace torvane
