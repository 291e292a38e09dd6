/*
 * Parses, edits and prints JSON trees held as cJSON nodes. Parsing first checks the text and
 * collects its number literals, then lets cJSON build the tree, then hangs each literal on its
 * number node, so that integers too long for a double can still be written exactly. Views walk the
 * linked child lists without owning them, so the owning tree must outlive them. Edits move a whole
 * node from one owner into another tree. Host-style printing is done by a separate recursive
 * printer that reads the kept literals.
 */
#include "support/json.h"

#include <cjson/cJSON.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/pytext.h"

namespace support {

JsonParseError::JsonParseError(const std::string& what, size_t off) : ValueError(what), offset(off) {}
JsonParseError::~JsonParseError() = default;

// The type tests answer false for an absent node, so a chain of lookups through a missing member
// stays harmless until a typed read throws.
bool JsonView::is_object() const { return node_ && cJSON_IsObject(node_); }
bool JsonView::is_array() const { return node_ && cJSON_IsArray(node_); }
bool JsonView::is_string() const { return node_ && cJSON_IsString(node_); }
bool JsonView::is_number() const { return node_ && cJSON_IsNumber(node_); }
bool JsonView::is_bool() const { return node_ && cJSON_IsBool(node_); }
bool JsonView::is_true() const { return node_ && cJSON_IsTrue(node_); }
bool JsonView::is_null() const { return node_ && cJSON_IsNull(node_); }

JsonView JsonView::get(std::string_view key) const {
  if (!is_object()) return JsonView();
  const cJSON* found = nullptr;
  // The scan goes on after a match so that the last duplicate wins: {"a":1,"a":2} gives 2.
  for (const cJSON* c = node_->child; c; c = c->next) {
    if (c->string && std::string_view(c->string) == key) found = c;
  }
  return JsonView(found);
}

size_t JsonView::size() const {
  if (!is_array() && !is_object()) return 0;
  size_t n = 0;
  for (const cJSON* c = node_->child; c; c = c->next) ++n;
  return n;
}

JsonView JsonView::at(size_t index) const {
  if (!is_array() && !is_object()) return JsonView();
  const cJSON* c = node_->child;
  // Walks the list from its start, so each call costs time in proportion to the index, and items()
  // suits a full pass better. An index past the end leaves a null pointer, hence an invalid view.
  for (; c && index > 0; --index) c = c->next;
  return JsonView(c);
}

std::vector<JsonView> JsonView::items() const {
  std::vector<JsonView> out;
  if (!is_array() && !is_object()) return out;
  for (const cJSON* c = node_->child; c; c = c->next) out.emplace_back(c);
  return out;
}

std::string JsonView::key() const { return node_ && node_->string ? node_->string : ""; }

std::string JsonView::as_string() const {
  if (!is_string() || !node_->valuestring) throw TypeError("JSON value is not a string");
  return node_->valuestring;
}

double JsonView::as_number() const {
  if (!is_number()) throw TypeError("JSON value is not a number");
  return node_->valuedouble;
}

int64_t JsonView::as_int() const {
  double d = as_number();
  // The bounds lie just inside the int64 range, about 9.223e18, so the cast below is defined. It
  // drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
  if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) throw OverflowError("JSON number out of range");
  return static_cast<int64_t>(d);
}

bool JsonView::as_bool() const {
  if (!is_bool()) throw TypeError("JSON value is not a boolean");
  return cJSON_IsTrue(node_) != 0;
}

Json::~Json() {
  if (node_) cJSON_Delete(node_);
}

Json& Json::operator=(Json&& other) noexcept {
  // Without this test a self-move would delete the tree and then keep the dangling pointer.
  if (this != &other) {
    if (node_) cJSON_Delete(node_);
    node_ = std::exchange(other.node_, nullptr);
  }
  return *this;
}

// Hands the node to the caller and leaves this object empty, so its destructor cannot free a node
// that now belongs to another tree.
cJSON* Json::take() { return std::exchange(node_, nullptr); }

namespace {
cJSON* checked(cJSON* node) {
  if (!node) throw std::bad_alloc();
  return node;
}
}  // namespace

namespace {

// Number nodes in document order.
void number_nodes(cJSON* node, std::vector<cJSON*>& out) {
  // A node comes before its children and its children before its next sibling, which is the order
  // the literals have in the text.
  for (; node; node = node->next) {
    if (cJSON_IsNumber(node)) out.push_back(node);
    if (node->child) number_nodes(node->child, out);
  }
}

char* dup_text(std::string_view s) {
  // Allocated through cJSON because cJSON later frees this buffer with the node.
  char* p = static_cast<char*>(cJSON_malloc(s.size() + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// Each number node keeps its literal in the (otherwise unused) valuestring,
// which cJSON frees and duplicates with the node.
void keep_number_texts(cJSON* root, const std::vector<std::string_view>& literals) {
  std::vector<cJSON*> nodes;
  number_nodes(root, nodes);
  // The pairing is by position alone, so with differing counts no literal is attached and the
  // numbers keep just their doubles.
  if (nodes.size() != literals.size()) return;
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->valuestring = dup_text(literals[i]);
}

// A literal with a point or an exponent is no integer, even when its value is whole: "1e2" and
// "3.0" both fail.
bool is_int_literal(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }

}  // namespace

std::string JsonView::number_text() const {
  if (!is_number()) throw TypeError("JSON value is not a number");
  if (node_->valuestring) return node_->valuestring;
  double d = node_->valuedouble;
  // A whole double is written without a fraction, 3.0 as "3", as long as it fits int64; the finite
  // test and the bound keep the cast valid. Others, such as 0.5 or 1e300, go to the repr form.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return std::to_string(static_cast<int64_t>(d));
  return py::repr_float(d);
}

Json Json::parse(std::string_view text) {
  // The literals are views into the text, so they must be copied into the tree before this call
  // returns.
  std::vector<std::string_view> literals = check_json_text_numbers(text);
  const char* end = nullptr;
  // The length is passed and no terminator is demanded, since a string_view need not end in a zero
  // byte.
  cJSON* root = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0);
  if (!root) {
    // A missing end pointer counts as offset 0, and the offset is capped at the text size.
    size_t off = end && end >= text.data() ? static_cast<size_t>(end - text.data()) : 0;
    if (off > text.size()) off = text.size();
    throw JsonParseError("invalid JSON at offset " + std::to_string(off), off);
  }
  // The tree gets its owner before the literals are attached, so that a failed allocation there
  // still frees it.
  Json doc(root);
  keep_number_texts(root, literals);
  return doc;
}

Json Json::object() { return Json(checked(cJSON_CreateObject())); }
Json Json::array() { return Json(checked(cJSON_CreateArray())); }
Json Json::string(std::string_view value) { return Json(checked(cJSON_CreateString(std::string(value).c_str()))); }
Json Json::number(double value) { return Json(checked(cJSON_CreateNumber(value))); }
Json Json::integer(int64_t value) {
  Json j = number(static_cast<double>(value));
  // The double alone would round large values: 9007199254740993 becomes 9007199254740992, while
  // the text keeps the last digit.
  j.node_->valuestring = dup_text(std::to_string(value));
  return j;
}
Json Json::boolean(bool value) { return Json(checked(cJSON_CreateBool(value))); }
Json Json::null() { return Json(checked(cJSON_CreateNull())); }
Json Json::copy_of(JsonView node) {
  if (!node) throw ValueError("copy of an absent JSON node");
  // The flag 1 copies the children as well. Kept number literals are duplicated too, so the copy
  // prints the same digits.
  return Json(checked(cJSON_Duplicate(node.raw(), 1)));
}

Json& Json::add(std::string_view key, Json value) {
  if (!cJSON_IsObject(node_)) throw TypeError("JSON add on a non-object");
  cJSON* item = value.take();
  if (!cJSON_AddItemToObject(node_, std::string(key).c_str(), item)) {
    // A refused item has not joined the tree and is still owned here. An empty Json passed as the
    // value also ends in this branch.
    cJSON_Delete(item);
    throw std::bad_alloc();
  }
  return *this;
}

Json& Json::set(std::string_view key, Json value) {
  if (!cJSON_IsObject(node_)) throw TypeError("JSON set on a non-object");
  // The member the lookups see: the last of that name.
  cJSON* target = const_cast<cJSON*>(view().get(key).raw());
  if (!target) return add(key, std::move(value));
  cJSON* item = value.take();
  // The item may already carry a name, for example when it was copied out of another object. The
  // replacement below swaps nodes without naming the new one, so the name has to be set by hand.
  if (item->string) cJSON_free(item->string);
  item->string = dup_text(key);
  // On success cJSON deletes the old node, so views of it or of its children must not be used
  // afterwards.
  if (!cJSON_ReplaceItemViaPointer(node_, target, item)) {
    cJSON_Delete(item);
    throw std::bad_alloc();
  }
  return *this;
}

Json& Json::push(Json value) {
  if (!cJSON_IsArray(node_)) throw TypeError("JSON push on a non-array");
  cJSON* item = value.take();
  if (!cJSON_AddItemToArray(node_, item)) {
    cJSON_Delete(item);
    throw std::bad_alloc();
  }
  return *this;
}

std::string Json::print(bool formatted) const {
  if (!node_) return "";
  char* text = formatted ? cJSON_Print(node_) : cJSON_PrintUnformatted(node_);
  if (!text) throw std::bad_alloc();
  std::string out(text);
  cJSON_free(text);
  return out;
}

namespace {

void host_string(std::string& out, const char* s) {
  out += '"';
  for (const char* p = s ? s : ""; *p; ++p) {
    // Bytes of 0x80 and above would be negative in a signed char and would fall into the control
    // character range below; as unsigned they pass through unchanged as UTF-8.
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) out += py::fmt("\\u%04x", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string host_number(const cJSON* node) {
  if (node->valuestring && is_int_literal(node->valuestring)) {
    // The host reads an integer literal as an exact integer: "-0" is 0.
    std::string_view t(node->valuestring);
    // Only zeros and a minus sign remain for "0" and "-0"; a literal such as "10" has another
    // digit and is returned as written.
    if (t.find_first_not_of("-0") == std::string_view::npos) return "0";
    return std::string(t);
  }
  double d = node->valuedouble;
  // The host's spelling of the numbers JSON has no text for.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  // A parsed non-integer is respelled from its double, so "1.50" and "1.5" print alike. A number
  // built in memory has no literal and takes the shorter path below, which drops the fraction of a
  // whole value.
  if (node->valuestring) return py::repr_float(d);
  return JsonView(node).number_text();
}

struct HostPrinter {
  int indent;
  std::string_view item_sep, key_sep;
  std::string out;

  void newline(int level) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(level), ' ');
  }

  // The member that the host keeps for the name of `m`, or null when an
  // earlier member holds that name.
  static const cJSON* kept(const cJSON* first, const cJSON* m) {
    // Walks from the first member up to this one; an earlier equal name means that the pair has
    // already been written. For {"a":1,"b":2,"a":3} the first "a" yields the node holding 3, and
    // the last yields null.
    for (const cJSON* c = first; c != m; c = c->next)
      if (std::strcmp(c->string, m->string) == 0) return nullptr;
    const cJSON* last = m;
    for (const cJSON* c = m->next; c; c = c->next)
      if (std::strcmp(c->string, m->string) == 0) last = c;
    return last;
  }

  void value(const cJSON* node, int level) {
    // Containers recurse through here, so the call depth follows the nesting of the tree.
    if (cJSON_IsObject(node) || cJSON_IsArray(node)) return container(node, level);
    if (cJSON_IsString(node)) return host_string(out, node->valuestring);
    if (cJSON_IsNumber(node)) {
      out += host_number(node);
    } else if (cJSON_IsTrue(node)) {
      out += "true";
    } else if (cJSON_IsFalse(node)) {
      out += "false";
    } else {
      out += "null";
    }
  }

  void container(const cJSON* node, int level) {
    bool obj = cJSON_IsObject(node);
    out += obj ? '{' : '[';
    bool any = false;
    for (const cJSON* c = node->child; c; c = c->next) {
      const cJSON* v = c;
      if (obj && !(v = kept(node->child, c))) continue;
      // Separators are tied to what was written, not to the position in the list, so skipped
      // duplicates leave no stray one.
      if (any) out += item_sep;
      any = true;
      newline(level + 1);
      if (obj) {
        // The name comes from the first member and the value from the kept one.
        host_string(out, c->string);
        out += key_sep;
      }
      value(v, level + 1);
    }
    // An empty container stays on one line as {} or [].
    if (any) newline(level);
    out += obj ? '}' : ']';
  }
};

}  // namespace

std::string Json::print_host(int indent, std::string_view item_sep, std::string_view key_sep) const {
  if (!node_) return "";
  HostPrinter p{indent, item_sep, key_sep, {}};
  p.value(node_, 0);
  return p.out;
}

}  // namespace support
