#pragma once
// What the association record asks of its two product frames, whose type
// lives above args/: product/ registers the maker and the reader once, when
// the library is loaded, before any record is made.
#include <cstdint>

#include "support/host_containers.h"

namespace halvery {
class HalveryClass;
}

namespace args {

struct AssoFrameHooks {
  // A fresh, empty frame.
  support::Held<halvery::HalveryClass> (*make)() = nullptr;
  // The frame's switch for the agent's BREQI secure-download verify.
  int64_t (*breqi_asdv_en)(const halvery::HalveryClass&) = nullptr;
};

void RegisterAssoFrameHooks(const AssoFrameHooks& hooks);

}  // namespace args
