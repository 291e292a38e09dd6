/*
 * Turns a None given in a record's place into a TypeError that names the expected type, never
 * returning.
 */
#include "python/common/records.h"

namespace flashpy::records_detail {

void refuse(const std::string& type) {
  throw py::type_error("expected " + type + ", got NoneType");
}

void refuse_item(size_t item, const std::string& type) {
  throw py::type_error("item " + std::to_string(item) + ": expected " + type + ", got NoneType");
}

}  // namespace flashpy::records_detail
