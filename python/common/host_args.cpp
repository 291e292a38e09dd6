/*
 * Implements the map-backed attribute bag and the default way of appending to a list attribute.
 */
#include "python/common/host_args.h"

#include "support/errors.h"

namespace flashpy {

HostArgs::~HostArgs() = default;
// The extended list is stored back through set; a missing name starts with just the new items.
void HostArgs::append_items(const std::string& name, const ValueList& items) {
  set(name, has(name) ? with_items(get(name), items) : Value(items));
}

Value MapHostArgs::get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) throw support::AttributeError("'namespace' object has no attribute '" + name + "'");
  return it->second;
}
bool MapHostArgs::has(const std::string& name) const { return values_.count(name) != 0; }
void MapHostArgs::set(const std::string& name, const Value& value) { values_[name] = value; }

}  // namespace flashpy
