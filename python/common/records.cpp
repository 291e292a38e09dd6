#include "python/common/records.h"

namespace flashpy::records_detail {

namespace {

// The host's name of a bound type (its C++ name when it is not bound); a
// parameter is refused before the call releases the GIL, so it is held here.
std::string host_type_name(const std::type_info& type) {
  if (auto* info = py::detail::get_type_info(type)) return info->type->tp_name;
  std::string name = type.name();
  py::detail::clean_type_id(name);
  return name;
}

}  // namespace

void refuse(const std::type_info& type) {
  throw py::type_error("expected " + host_type_name(type) + ", got NoneType");
}

void refuse_item(size_t item, const std::type_info& type) {
  throw py::type_error("item " + std::to_string(item) + ": expected " + host_type_name(type) + ", got NoneType");
}

}  // namespace flashpy::records_detail
