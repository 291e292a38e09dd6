#pragma once
// The host's calls filling a download-size record by a line's query
// (GetDLDInfo, the product line's GetLineDldInfo).
#include "flash/productline/product_line.h"
#include "python/common/host_calls.h"

namespace flashpy {

// GetDLDInfo's fields; a size the host's record refuses ends the fill as the
// line's query ends a failure.
inline HostCall line_dld_info_call() {
  HostCall p = FieldsOf("GetDLDInfo");
  p.refused = &torvane::ProductLine::LineDldInfoRefused;
  return p;
}

}  // namespace flashpy
