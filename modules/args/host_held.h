#pragma once
// A value of the host's that a record keeps for it unread: the host reads
// back the very object it stored. Below the boundary it is only carried,
// compared (the same object) and dropped; the boundary makes and opens it.
#include <memory>
#include <utility>

namespace args {

class HostHeld {
 public:
  HostHeld() = default;
  explicit HostHeld(std::shared_ptr<const void> object) : object_(std::move(object)) {}
  explicit operator bool() const { return object_ != nullptr; }
  const std::shared_ptr<const void>& object() const { return object_; }
  friend bool operator==(const HostHeld& a, const HostHeld& b) { return a.object_ == b.object_; }

 private:
  std::shared_ptr<const void> object_;
};

}  // namespace args
