#include "python/common/parts.h"

#include <map>
#include <string>

namespace flashpy {

namespace {

// By module, by rank; a multimap keeps equal ranks in registration order.
std::map<std::string, std::multimap<int, BindPart>>& registry() {
  static std::map<std::string, std::multimap<int, BindPart>> parts;
  return parts;
}

}  // namespace

bool register_part(const char* module_name, int rank, BindPart part) {
  registry()[module_name].emplace(rank, std::move(part));
  return true;
}

void bind_parts(const char* module_name, flashpy::module_& m) {
  for (const auto& [rank, bind] : registry()[module_name]) bind(m);
}

}  // namespace flashpy
