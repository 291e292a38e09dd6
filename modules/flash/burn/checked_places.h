#pragma once
// Where the images a passed secure check read lie, for every command that
// writes the chip's flash: nothing is burned or written over them.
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

// Whether the line's pass holds for `set` on the port `args` names.
bool PassHoldsFor(const AgentSecState& sec, const CommandSet& set, const args::Args& args);

// The checked images' places, as their headers place them: in the window of
// `set` that holds them, else (an offset) in the flash the whole burn gives
// them. None unless the pass holds; `own` leaves out the caller's images.
std::vector<ImagePlace> CheckedPlaces(const AgentSecState& sec, const CommandSet& set, const args::Args& args,
                                      const std::function<bool(const image::ImageInfo*)>& own = {});

// The first of `places` that `where` overlaps, or none.
std::optional<ImagePlace> FirstOverlap(const std::vector<ImagePlace>& places, const ImagePlace& where);

}  // namespace torvane
