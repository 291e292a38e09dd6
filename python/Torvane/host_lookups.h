#pragma once
// The image list lookups with the host's value.
#include <cstdint>
#include <optional>
#include <string>

#include "flash/handoff/published_lists.h"
#include "python/common/pyhost.h"
#include "support/errors.h"

namespace flashpy {

// A type that is no text equals no entry (bytes included).
inline torvane::ImageInfoPtr by_host_type(torvane::ImageInfoPtr (*lookup)(const std::string&), py::handle key) {
  const flashpy::Value imgtype = from_py(key);
  return imgtype.is_text() ? lookup(imgtype.as_text()) : nullptr;
}

// An index of any size is compared with the length (a huge negative one is
// out of range), one that is no integer is refused.
inline torvane::ImageInfoPtr by_host_idx(torvane::ImageInfoPtr (*lookup)(int64_t), py::handle key) {
  const flashpy::Value idx = from_py(key);
  if (idx.is_int() || idx.is_bool()) return lookup(idx.as_int());
  if (idx.is_bigint()) {
    if (idx.as_bigint().negative()) throw support::IndexError("list index out of range");
    return nullptr;  // not below any list's length
  }
  if (idx.is_object() && idx.as_object())
    if (std::optional<int64_t> i = idx.as_object()->index()) return lookup(*i);
  throw support::TypeError("list indices must be integers or slices, not " + idx.type_name());
}

}  // namespace flashpy
