/*
 * Looks up a chip variant in a fixed table by its exact, case-sensitive name and returns a copy of
 * the entry.
 */
#include "sim/chip_variant.h"

namespace sim {

std::optional<ChipVariant> chip_variant(const std::string& name) {
  static const struct {
    const char* name;
    ChipVariant v;
  } table[] = {
      {"m2v0", {0, "0000000103030000", 58}},
      {"m2v1", {1, "0000000203030000", 100}},
      {"m2v2", {2, "0000000303030000", 100}},
  };
  for (const auto& t : table)
    if (name == t.name) return t.v;
  return std::nullopt;
}

}  // namespace sim
