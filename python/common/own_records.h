#pragma once
// Records of their own in place of those the system shares
// (args::SharedRecords): what a record the host may change takes in from
// the system and hands out to it, so no record the host changes is one a
// record of the system holds.
#include <memory>
#include <vector>

#include "args/section_records.h"

namespace flashpy {

// Each made as a record the host may change (handed out with const dropped).
template <class T>
std::vector<std::shared_ptr<const T>> own_records(const std::vector<std::shared_ptr<const T>>& l) {
  std::vector<std::shared_ptr<const T>> out;
  out.reserve(l.size());
  for (const auto& p : l) out.push_back(std::make_shared<T>(*p));
  return out;
}

// The host's copy of a line configuration, in or out.
inline args::LineConfig own_line_config(const args::LineConfig& lines) {
  args::LineConfig out = lines;
  out.tLineList = own_records(out.tLineList);
  return out;
}

}  // namespace flashpy
