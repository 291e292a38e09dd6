#pragma once
// A host request taken whole: every name the system reads from a request
// (each member of Args, the request's own fields, the object's own
// attributes) read in one hold of the GIL, so that a host thread changing the
// object during the call never gives the call a mix of two versions. What
// the call sets goes to the host object and into the copy.
#include <map>
#include <optional>
#include <string>

#include "python/common/pyhost.h"

namespace flashpy {

class HostRequest : public support::HostArgs {
 public:
  // Takes the GIL for the whole read. A host exception that is no plain
  // error (an interruption) reaches the caller; the exception of the host's
  // own getter is raised again when the call asks for that name; a value
  // that fails to convert is read again, from the object, when asked.
  explicit HostRequest(py::object obj);
  ~HostRequest() override;
  support::Value get(const std::string& name) const override;
  bool has(const std::string& name) const override;
  void set(const std::string& name, const support::Value& value) override;
  support::Value call(const std::string& name) const override;
  void append_items(const std::string& name, const support::ValueList& items) override;
  const py::object& object() const { return live_.object(); }

 private:
  PyHostArgs live_;
  std::string type_name_;
  // nullopt: the object has no attribute of that name.
  std::map<std::string, std::optional<support::Value>, std::less<>> copy_;
  // The names whose getter raised, with its exception.
  std::map<std::string, py::error_already_set, std::less<>> raised_;
};

}  // namespace flashpy
