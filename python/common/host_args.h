#pragma once
// The host's attribute bag (`cmdargs`, or a host-made parameter record):
// get, has and set by name. The bindings implement it over the host object;
// tests use MapHostArgs.
#include <map>
#include <string>

#include "python/common/value.h"

namespace flashpy {

class HostArgs {
 public:
  virtual ~HostArgs();
  // Throws AttributeError when the attribute is missing.
  virtual Value get(const std::string& name) const = 0;
  // Only a missing attribute counts as absent (the host's hasattr).
  virtual bool has(const std::string& name) const = 0;
  virtual void set(const std::string& name, const Value& value) = 0;
  // Calls the object's method `name` without arguments (TypeError where the
  // object has no methods).
  virtual Value call(const std::string& name) const;
  // Appends `items` to the list held as `name`, the host's own list object
  // where the object holds one; a missing attribute becomes a new list.
  virtual void append_items(const std::string& name, const ValueList& items);
};

class MapHostArgs : public HostArgs {
 public:
  MapHostArgs() = default;
  explicit MapHostArgs(std::map<std::string, Value> values) : values_(std::move(values)) {}
  Value get(const std::string& name) const override;
  bool has(const std::string& name) const override;
  void set(const std::string& name, const Value& value) override;

 private:
  std::map<std::string, Value> values_;
};

}  // namespace flashpy
