#include "python/common/parts.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace flashpy {

namespace {

struct Part {
  int rank;
  BindPart bind;
};

std::map<std::string, std::vector<Part>>& registry() {
  static std::map<std::string, std::vector<Part>> parts;
  return parts;
}

}  // namespace

bool register_part(const char* module_name, int rank, BindPart part) {
  registry()[module_name].push_back({rank, std::move(part)});
  return true;
}

void bind_parts(const char* module_name, flashpy::module_& m) {
  auto it = registry().find(module_name);
  if (it == registry().end()) return;
  std::vector<Part> parts = it->second;
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.rank < b.rank; });
  for (const Part& p : parts) p.bind(m);
}

}  // namespace flashpy
