#pragma once
// The one JSON wrapper over cJSON: parse, case-sensitive member lookup,
// building objects and arrays, and printing. `Json` owns a tree; `JsonView`
// looks at a node of a tree owned elsewhere.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"

struct cJSON;

namespace support {

// The largest JSON file read: configuration maps and the image information the
// packer writes are far smaller.
constexpr uint64_t kMaxJsonFileSize = 16u << 20;

// A text that is not JSON; `offset` is where the parser stopped.
struct FLASH_API JsonParseError : ValueError {
  JsonParseError(const std::string& what, size_t offset);
  ~JsonParseError() override;
  size_t offset;
};

// Refuses, as the host's reader does, a text that is not exactly one JSON
// value: invalid UTF-8, a byte-order mark, control characters in strings,
// leading zeros, trailing data. NaN and Infinity are refused too.
FLASH_API void check_json_text(std::string_view text);
// The same check; returns the number literals in the order they stand.
std::vector<std::string_view> check_json_text_numbers(std::string_view text);

class JsonView {
 public:
  JsonView() = default;
  explicit JsonView(const cJSON* node) : node_(node) {}

  bool valid() const { return node_ != nullptr; }
  explicit operator bool() const { return valid(); }

  bool is_object() const;
  bool is_array() const;
  bool is_string() const;
  bool is_number() const;
  bool is_bool() const;
  bool is_true() const;
  bool is_null() const;

  // Member of an object, matched case-sensitively; invalid when absent. Of
  // members repeated under one name the last counts, as the host reads them.
  JsonView get(std::string_view key) const;
  bool has(std::string_view key) const { return get(key).valid(); }
  // Elements of an array or members of an object.
  size_t size() const;
  JsonView at(size_t index) const;
  std::vector<JsonView> items() const;
  // The member name of this node inside its object ("" otherwise).
  std::string key() const;

  // Typed reads; throw TypeError when the node has another type.
  std::string as_string() const;
  double as_number() const;
  int64_t as_int() const;
  bool as_bool() const;
  // The number as its text stood in the parsed document (so that integers
  // beyond a double's precision stay exact); a number built in memory gives
  // its integer or shortest repr form. Throws TypeError for a non-number.
  std::string number_text() const;

  const cJSON* raw() const { return node_; }

 private:
  const cJSON* node_ = nullptr;
};

class Json {
 public:
  Json() = default;
  ~Json();
  Json(Json&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Json& operator=(Json&& other) noexcept;
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;

  // Parses the whole text after check_json_text; throws JsonParseError.
  static Json parse(std::string_view text);
  static Json object();
  static Json array();
  static Json string(std::string_view value);
  static Json number(double value);
  static Json boolean(bool value);
  static Json null();
  // A deep copy of a node.
  static Json copy_of(JsonView node);

  // Object: appends a member (a name already present is added again).
  Json& add(std::string_view key, Json value);
  // Object: replaces the member of that name in place, or appends it.
  Json& set(std::string_view key, Json value);
  // Array: appends an element.
  Json& push(Json value);

  JsonView view() const { return JsonView(node_); }
  JsonView get(std::string_view key) const { return view().get(key); }
  bool valid() const { return node_ != nullptr; }

  // An integer number, exact (kept as text beside the double).
  static Json integer(int64_t value);

  // Formatted form (tabs, one member per line) or the compact form.
  std::string print(bool formatted = true) const;
  // The host's json.dumps layout: `indent` blanks per level, the given
  // separators, non-ASCII text as itself; integers as they were written,
  // other numbers in repr form. Of members repeated under one name the last
  // value is written, at the place of the first.
  std::string print_host(int indent, std::string_view item_sep, std::string_view key_sep) const;

 private:
  explicit Json(cJSON* node) : node_(node) {}
  cJSON* take();
  cJSON* node_ = nullptr;
};

}  // namespace support
