#pragma once
// A module bound from several files, each share by rank (lower first, so
// base classes come before derived ones).
#include <functional>

#include "python/common/call_ends.h"

namespace flashpy {

using BindPart = std::function<void(flashpy::module_&)>;

// From a static initialiser.
bool register_part(const char* module_name, int rank, BindPart part);
void bind_parts(const char* module_name, flashpy::module_& m);

}  // namespace flashpy

// In a binding share: FLASHPY_PART(Torvane, 20, line) { m.def(...); }
#define FLASHPY_PART(module, rank, tag)                                          \
  static void flashpy_part_##module##_##tag(flashpy::module_& m);              \
  static const bool flashpy_part_reg_##module##_##tag =                         \
      ::flashpy::register_part(#module, rank, &flashpy_part_##module##_##tag);  \
  static void flashpy_part_##module##_##tag(flashpy::module_& m)
