// The association record's product frames: made and read here, where the
// frame type is known.
#include "args/asso_frames.h"
#include "product/halvery.h"

namespace halvery {

namespace {

support::Held<HalveryClass> make_frame() { return support::Held<HalveryClass>(HalveryClass()); }

int64_t breqi_asdv_en(const HalveryClass& frame) { return frame.GetFurtherSecCfg().GetBREQIAsdvEn(); }

// Priority 101 runs this before every ordinary initialiser of the library,
// so no record can be made before its frames can.
[[gnu::constructor(101)]] void register_frames() { args::RegisterAssoFrameHooks({&make_frame, &breqi_asdv_en}); }

}  // namespace

}  // namespace halvery
