#pragma once
// The host's attribute bag (`cmdargs`, a host-made parameter record) by
// name; MapHostArgs holds one in a map.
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
  // `items` appended to the list `name` (the host's own list object where
  // it holds one; a new list where it has none).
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
