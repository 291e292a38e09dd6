#include "python/common/host_frames.h"

#include <algorithm>
#include <unordered_map>

#include "product/halvery.h"

namespace flashpy {

namespace {

using HalveryClass = halvery::HalveryClass;

// The frame each slot of the host's records holds as the host's own, by the
// slot's address; a slot's entry holds only while that very frame is there.
using HostSlots = std::unordered_map<const args::Frame*, std::weak_ptr<const HalveryClass>>;

HostSlots& host_slots() {
  static auto* slots = new HostSlots();  // the bindings' own: never let go
  return *slots;
}

// Entries of frames gone, dropped as the table doubles.
void drop_gone(HostSlots& slots) {
  static size_t next = 64;
  if (slots.size() < next) return;
  std::erase_if(slots, [](const auto& e) { return e.second.expired(); });
  next = std::max<size_t>(64, slots.size() * 2);
}

bool hosts_own(const args::Frame& slot) {
  const HostSlots& slots = host_slots();
  const auto it = slots.find(&slot);
  return it != slots.end() && it->second.lock() == slot;
}

}  // namespace

std::shared_ptr<HalveryClass> host_frame(args::Frame& slot) {
  if (!slot) return nullptr;
  if (!hosts_own(slot)) {
    slot = own_record(slot);
    keep_host_frame(slot);
  }
  return std::const_pointer_cast<HalveryClass>(slot);
}

void keep_host_frame(args::Frame& slot) {
  HostSlots& slots = host_slots();
  if (!slot) {
    slots.erase(&slot);
    return;
  }
  drop_gone(slots);
  slots[&slot] = slot;
}

void own_frames(args::Args& a) {
  a.tHalvery = own_record(a.tHalvery);
  a.tXPKPRFrm = own_record(a.tXPKPRFrm);
}

void own_parts(args::TrAssoParaClass& r) {
  r.tHalvery = own_record(r.tHalvery);
  r.tXPKPRFrm = own_record(r.tXPKPRFrm);
  r.ext_stor_dict = own_records(r.ext_stor_dict);
}

}  // namespace flashpy
