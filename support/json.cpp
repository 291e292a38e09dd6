#include "support/json.h"

#include <cjson/cJSON.h>
#include <cmath>
#include <new>

namespace support {

JsonParseError::JsonParseError(const std::string& what, size_t off) : ValueError(what), offset(off) {}
JsonParseError::~JsonParseError() = default;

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
  if (this != &other) {
    if (node_) cJSON_Delete(node_);
    node_ = std::exchange(other.node_, nullptr);
  }
  return *this;
}

cJSON* Json::take() { return std::exchange(node_, nullptr); }

namespace {
cJSON* checked(cJSON* node) {
  if (!node) throw std::bad_alloc();
  return node;
}
}  // namespace

Json Json::parse(std::string_view text) {
  check_json_text(text);
  const char* end = nullptr;
  cJSON* root = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0);
  if (!root) {
    size_t off = end && end >= text.data() ? static_cast<size_t>(end - text.data()) : 0;
    if (off > text.size()) off = text.size();
    throw JsonParseError("invalid JSON at offset " + std::to_string(off), off);
  }
  return Json(root);
}

Json Json::object() { return Json(checked(cJSON_CreateObject())); }
Json Json::array() { return Json(checked(cJSON_CreateArray())); }
Json Json::string(std::string_view value) { return Json(checked(cJSON_CreateString(std::string(value).c_str()))); }
Json Json::number(double value) { return Json(checked(cJSON_CreateNumber(value))); }
Json Json::boolean(bool value) { return Json(checked(cJSON_CreateBool(value))); }
Json Json::null() { return Json(checked(cJSON_CreateNull())); }
Json Json::copy_of(JsonView node) {
  if (!node) throw ValueError("copy of an absent JSON node");
  return Json(checked(cJSON_Duplicate(node.raw(), 1)));
}

Json& Json::add(std::string_view key, Json value) {
  if (!cJSON_IsObject(node_)) throw TypeError("JSON add on a non-object");
  cJSON* item = value.take();
  if (!cJSON_AddItemToObject(node_, std::string(key).c_str(), item)) {
    cJSON_Delete(item);
    throw std::bad_alloc();
  }
  return *this;
}

Json& Json::set(std::string_view key, Json value) {
  if (!cJSON_IsObject(node_)) throw TypeError("JSON set on a non-object");
  if (!view().has(key)) return add(key, std::move(value));
  cJSON* item = value.take();
  if (!cJSON_ReplaceItemInObjectCaseSensitive(node_, std::string(key).c_str(), item)) {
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

}  // namespace support
