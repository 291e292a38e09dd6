/*
 * Reads host values two ways: strict accessors that throw on a wrong type, and looser helpers that
 * turn a value into text, items or a comparable number. Both dispatch on the position of the held
 * alternative in the variant, so the storage, the `is_` tests and the name table must change
 * together.
 */
#include "python/common/value.h"

#include <cmath>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "support/errors.h"
#include "support/pytext.h"

namespace flashpy {

HostObject::~HostObject() = default;
std::optional<std::vector<Value>> HostObject::items() const { return std::nullopt; }

// Drops the type but shares ownership. held_host_object() casts straight back, so it must be given
// only handles made from a HostObject pointer, as here.
args::HostHeld held_by_record(std::shared_ptr<HostObject> obj) {
  return args::HostHeld(std::shared_ptr<const void>(std::move(obj)));
}
std::shared_ptr<HostObject> held_host_object(const args::HostHeld& held) {
  return std::const_pointer_cast<HostObject>(std::static_pointer_cast<const HostObject>(held.object()));
}

std::string Value::type_name() const {
  // By the storage's order; an object names its own.
  constexpr const char* kNames[] = {"NoneType", "bool", "int", "float", "str", "bytes", "list", nullptr, "int"};
  // Catches an alternative added without a name, but not a reordering. Slot 7 is null because an
  // object names itself.
  static_assert(std::size(kNames) == std::variant_size_v<Storage>);
  return is_object() ? as_object()->type_name() : kNames[v_.index()];
}

namespace {
[[noreturn]] void wrong(const Value& v, const char* want) {
  throw support::TypeError(std::string("expected ") + want + ", got " + v.type_name());
}
}  // namespace

int64_t Value::as_int() const {
  if (is_int()) return std::get<int64_t>(v_);
  if (is_bool()) return std::get<bool>(v_);
  if (is_bigint()) throw support::OverflowError("Python int too large to convert to C long");
  wrong(*this, "int");
}
double Value::as_float() const {
  if (is_float()) return std::get<double>(v_);
  if (is_int()) return static_cast<double>(std::get<int64_t>(v_));
  if (is_bool()) return std::get<bool>(v_);
  if (is_bigint()) {
    try {
      // 2^70 converts exactly; a number of 400 digits is out of a double's range and becomes the
      // host's overflow error.
      return std::stod(std::get<BigInt>(v_).text);
    } catch (const std::out_of_range&) {
      throw support::OverflowError("int too large to convert to float");
    }
  }
  wrong(*this, "float");
}
template <class T>
const T& Value::strict(const char* want) const {
  if (const T* v = std::get_if<T>(&v_)) return *v;
  wrong(*this, want);
}
const std::string& Value::as_text() const { return strict<std::string>("str"); }
const support::Bytes& Value::as_bytes() const { return strict<support::Bytes>("bytes"); }
const ValueList& Value::as_list() const { return *strict<std::shared_ptr<ValueList>>("list"); }
const BigInt& Value::as_bigint() const { return strict<BigInt>("int"); }
const std::shared_ptr<HostObject>& Value::as_object() const { return strict<std::shared_ptr<HostObject>>("object"); }

std::string host_str(const Value& v) {
  if (v.is_bool()) return v.as_int() ? "True" : "False";
  if (v.is_int()) return std::to_string(v.as_int());
  if (v.is_bigint()) return v.as_bigint().text;
  if (v.is_text()) return v.as_text();
  if (v.is_float()) return support::py::str(v.as_float());
  if (v.is_bytes()) return support::py::repr_bytes(v.as_bytes());
  if (v.is_none()) return "None";
  // A list ends here too and gives "list", not its items.
  return v.type_name();
}

std::vector<Value> host_items(const Value& v) {
  if (v.is_list()) return v.as_list();
  if (v.is_object() && v.as_object())
    if (auto items = v.as_object()->items()) return *items;
  // Text and bytes are refused as well, although the host could iterate them.
  throw support::TypeError("'" + v.type_name() + "' object is not iterable");
}

Value with_items(const Value& list, const ValueList& items) {
  ValueList all = host_items(list);
  all.insert(all.end(), items.begin(), items.end());
  return Value(std::move(all));
}

int64_t host_number(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_float()) {
    const double d = v.as_float();
    // 3.0 gives 3, while 3.5, NaN and infinity give kNoNumber. The bounds lie just inside the
    // 64-bit range, where the cast is still defined.
    if (std::isfinite(d) && d == std::trunc(d) && d > -9.2e18 && d < 9.2e18) return static_cast<int64_t>(d);
  }
  return kNoNumber;
}

bool SameValue(const Value& a, const Value& b) {
  return std::visit(
      [](const auto& x, const auto& y) {
        // Types must match exactly: True, 1 and 1.0 all differ from each other. Lists compare by
        // pointer, so two separate lists with equal items differ.
        if constexpr (!std::is_same_v<std::decay_t<decltype(x)>, std::decay_t<decltype(y)>>)
          return false;
        else if constexpr (requires { x == y; })
          return x == y;
        else
          return false;
      },
      a.storage(), b.storage());
}

}  // namespace flashpy
