/*
 * Reads a dynamically typed value held in a variant whose alternatives are numbered 0 to 7, from
 * none to a host object. The accessors return the held alternative or throw TypeError through
 * wrong(), which words its message with type_name(). Numbers widen one way, bool to int to float,
 * and nothing else converts. The opt_ helpers test for none before calling the same accessors, so
 * none gives nullopt while another wrong type still throws.
 */
#include "support/value.h"

#include "support/errors.h"

namespace support {

HostObject::~HostObject() = default;

// The case numbers follow the order of the alternatives in v_, as they do in truthy(), so
// reordering the variant means changing both switches.
std::string Value::type_name() const {
  switch (v_.index()) {
    case 0: return "NoneType";
    case 1: return "bool";
    case 2: return "int";
    case 3: return "float";
    case 4: return "str";
    case 5: return "bytes";
    case 6: return "list";
    default: return std::get<7>(v_)->type_name();
  }
}

namespace {
[[noreturn]] void wrong(const Value& v, const char* want) {
  throw TypeError(std::string("expected ") + want + ", got " + v.type_name());
}
}  // namespace

// True reads as 1, but a float is refused even when it is whole, such as 1.0.
int64_t Value::as_int() const {
  if (is_int()) return std::get<int64_t>(v_);
  if (is_bool()) return std::get<bool>(v_);
  wrong(*this, "int");
}
double Value::as_float() const {
  if (is_float()) return std::get<double>(v_);
  if (is_int()) return static_cast<double>(std::get<int64_t>(v_));
  if (is_bool()) return std::get<bool>(v_);
  wrong(*this, "float");
}
const std::string& Value::as_text() const {
  if (!is_text()) wrong(*this, "str");
  return std::get<std::string>(v_);
}
const Bytes& Value::as_bytes() const {
  if (!is_bytes()) wrong(*this, "bytes");
  return std::get<Bytes>(v_);
}
const ValueList& Value::as_list() const {
  if (!is_list()) wrong(*this, "list");
  return *std::get<std::shared_ptr<ValueList>>(v_);
}
const std::shared_ptr<HostObject>& Value::as_object() const {
  if (!is_object()) wrong(*this, "object");
  return std::get<std::shared_ptr<HostObject>>(v_);
}

// NaN is true because it compares unequal to 0.0.
bool Value::truthy() const {
  switch (v_.index()) {
    case 0: return false;
    case 1: return std::get<bool>(v_);
    case 2: return std::get<int64_t>(v_) != 0;
    case 3: return std::get<double>(v_) != 0.0;
    case 4: return !std::get<std::string>(v_).empty();
    case 5: return !std::get<Bytes>(v_).empty();
    case 6: return !std::get<std::shared_ptr<ValueList>>(v_)->empty();
    default: return true;
  }
}

std::optional<std::string> opt_text(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return v.as_text();
}

std::optional<int64_t> opt_int(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return v.as_int();
}

std::optional<Bytes> opt_bytes(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return v.as_bytes();
}

}  // namespace support
