#pragma once
// A host value kept in the host's own type until a module uses it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "args/host_held.h"
#include "support/bytes.h"

namespace flashpy {

class HostArgs;
class Value;

// A host object held opaquely (a host record, a callable, anything else).
class HostObject {
 public:
  virtual ~HostObject();
  virtual std::string type_name() const = 0;
  // The system's own record of the type behind the object, else null.
  virtual std::shared_ptr<void> record(const std::type_info&) const { return nullptr; }
  // The object as an attribute bag (host objects only), else null.
  virtual std::shared_ptr<HostArgs> as_args() const { return nullptr; }
  // The items of an iterable host object (a set, a list-like record), else none.
  virtual std::optional<std::vector<Value>> items() const;
  // The type of the record held, when the object is a record made inside the system.
  virtual const std::type_info* record_type() const { return nullptr; }
  // The host's `object >= n` (what the host's comparison raises passes on);
  // none when the host has no such comparison.
  virtual std::optional<bool> at_least(int64_t) const { return std::nullopt; }
  // The object as the host's index (its __index__), else none.
  virtual std::optional<int64_t> index() const { return std::nullopt; }
  // The file system path of a path object (the host's os.PathLike), else none.
  virtual std::optional<std::string> path() const { return std::nullopt; }
};

// A record of the system, of type `type`, held as a host value.
class RecordObject : public HostObject {
 public:
  RecordObject(std::shared_ptr<void> rec, const std::type_info& type) : rec_(std::move(rec)), type_(type) {}
  std::string type_name() const override { return type_.name(); }
  std::shared_ptr<void> record(const std::type_info& type) const override { return type == type_ ? rec_ : nullptr; }
  const std::type_info* record_type() const override { return &type_; }

 private:
  std::shared_ptr<void> rec_;
  const std::type_info& type_;
};

using ValueList = std::vector<Value>;

// A host integer beyond 64 bits, kept as its decimal text.
struct BigInt {
  std::string text;
  bool negative() const { return !text.empty() && text[0] == '-'; }
};

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, support::Bytes,
                               std::shared_ptr<ValueList>, std::shared_ptr<HostObject>, BigInt>;

  Value() = default;
  Value(bool v) : v_(v) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(support::Bytes v) : v_(std::move(v)) {}
  Value(ValueList v) : v_(std::make_shared<ValueList>(std::move(v))) {}
  Value(std::shared_ptr<HostObject> v) : v_(std::move(v)) {}
  Value(BigInt v) : v_(std::move(v)) {}

  bool is_none() const { return v_.index() == 0; }
  bool is_bool() const { return v_.index() == 1; }
  bool is_int() const { return v_.index() == 2; }
  bool is_float() const { return v_.index() == 3; }
  bool is_text() const { return v_.index() == 4; }
  bool is_bytes() const { return v_.index() == 5; }
  bool is_list() const { return v_.index() == 6; }
  bool is_object() const { return v_.index() == 7; }
  // An integer outside 64 bits; is_int() is false for it.
  bool is_bigint() const { return v_.index() == 8; }

  // The host's name of the held type ("NoneType", "int", "str", ...).
  std::string type_name() const;
  // Strict accessors: another type throws TypeError. as_int takes a bool (a
  // host bool is an int); an integer beyond 64 bits throws OverflowError.
  int64_t as_int() const;
  double as_float() const;
  const std::string& as_text() const;
  const support::Bytes& as_bytes() const;
  const ValueList& as_list() const;
  const std::shared_ptr<HostObject>& as_object() const;
  const BigInt& as_bigint() const;

  const Storage& storage() const { return v_; }

 private:
  template <class T>
  const T& strict(const char* want) const;
  Storage v_;
};

// The host's str() of a plain value; an object gives its type name.
std::string host_str(const Value& v);
// The items of a host list, tuple, set or other iterable, else TypeError.
std::vector<Value> host_items(const Value& v);
// The items of `list` (as host_items) with `items` after them.
Value with_items(const Value& list, const ValueList& items);
// The value as the line code compares it with small integer constants: the
// integer of a number that is one, else kNoNumber, which equals none of them.
inline constexpr int64_t kNoNumber = INT64_MIN;
int64_t host_number(const Value& v);

// The record of type T that a host value holds, else null.
template <class T>
std::shared_ptr<T> record_of(const Value& v) {
  if (!v.is_object() || !v.as_object()) return nullptr;
  return std::static_pointer_cast<T>(v.as_object()->record(typeid(T)));
}
// A host value holding the record.
template <class T>
Value record_value(std::shared_ptr<T> rec) {
  return Value(std::shared_ptr<HostObject>(std::make_shared<RecordObject>(std::move(rec), typeid(T))));
}

// A host object a record of the system keeps unread, and back (null: none).
args::HostHeld held_by_record(std::shared_ptr<HostObject> obj);
std::shared_ptr<HostObject> held_host_object(const args::HostHeld& held);

// Whether two host values are the same: equal plain values, the same object.
bool SameValue(const Value& a, const Value& b);

}  // namespace flashpy
