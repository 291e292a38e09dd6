#pragma once
// A module bound from several files, each share by rank (lower first, so
// base classes come before derived ones).
#include <functional>
#include <map>
#include <string>

#include "python/common/call_ends.h"

namespace flashpy {

using BindPart = std::function<void(flashpy::module_&)>;

// By module, by rank; a multimap keeps equal ranks in registration order.
inline std::map<std::string, std::multimap<int, BindPart>>& bind_part_registry() {
  static std::map<std::string, std::multimap<int, BindPart>> parts;
  return parts;
}

// From a static initialiser.
inline bool register_part(const char* module_name, int rank, BindPart part) {
  bind_part_registry()[module_name].emplace(rank, std::move(part));
  return true;
}

inline void bind_parts(const char* module_name, flashpy::module_& m) {
  for (const auto& [rank, bind] : bind_part_registry()[module_name]) bind(m);
}

}  // namespace flashpy

// In a binding share: FLASHPY_PART(Torvane, 20, line) { m.def(...); }
#define FLASHPY_PART(module, rank, tag)                                          \
  static void flashpy_part_##module##_##tag(flashpy::module_& m);              \
  static const bool flashpy_part_reg_##module##_##tag =                         \
      ::flashpy::register_part(#module, rank, &flashpy_part_##module##_##tag);  \
  static void flashpy_part_##module##_##tag(flashpy::module_& m)
