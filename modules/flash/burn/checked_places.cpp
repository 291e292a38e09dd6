#include "flash/burn/checked_places.h"

#include <algorithm>

#include "common/sallow.h"
#include "common/tessary.h"
#include "platform/serial_port.h"

namespace torvane {

bool PassHoldsFor(const AgentSecState& sec, const CommandSet& set, const args::Args& args) {
  return sec.PassedFor(set, args.ser ? args.ser->port() : args.port);
}

std::vector<ImagePlace> CheckedPlaces(const AgentSecState& sec, const CommandSet& set, const args::Args& args,
                                      const std::function<bool(const image::ImageInfo*)>& own) {
  std::vector<ImagePlace> out;
  if (!PassHoldsFor(sec, set, args)) return out;
  for (const auto& [info, img] : sec.CheckedImages()) {
    if (own && own(info)) continue;
    int64_t stor = sallow::GetStorIdOfRange(set.windows, img.addr, img.size);
    if (stor != tessary::StorIdApFlash && stor != tessary::StorIdCpFlash) {
      // an offset: only the whole burn's own images are placed by their type;
      // any other image outside the windows lies in no flash
      if (info->imgtype == "cp_system")
        stor = sallow::CpSystemStorId(args.opt_storage_list, args.cp_flash_spec_images);
      else if (info->imgtype == "bootloader" || info->imgtype == "system")
        stor = tessary::StorIdApFlash;
      else
        continue;
    }
    const int64_t offset = sallow::GetFlashImgOffst(set.windows, stor, img.addr, img.size);
    if (offset >= 0) out.push_back({info->imgtype, sallow::GetStorStrById(stor), offset, offset + img.size});
  }
  return out;
}

std::optional<ImagePlace> FirstOverlap(const std::vector<ImagePlace>& places, const ImagePlace& where) {
  const auto it = std::find_if(places.begin(), places.end(), [&](const ImagePlace& q) { return where.Overlaps(q); });
  if (it == places.end()) return std::nullopt;
  return *it;
}

}  // namespace torvane
