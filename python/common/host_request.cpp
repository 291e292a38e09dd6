#include "python/common/host_request.h"

#include <set>
#include <string_view>
#include <unordered_map>

#include "config/args_fields.h"
#include "python/common/member_values.h"
#include "python/common/host_gil.h"
#include "python/common/pyhost.h"
#include "support/errors.h"

namespace flashpy {

namespace {

// The request fields that are no member of Args.
constexpr const char* kRequestOnly[] = {"lineid", "opt_stor_str", "tQueryAgDld", "tRst2DldInfo", "tWrapCallCtx"};

const std::set<std::string, std::less<>>& request_names() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out(std::begin(kRequestOnly), std::end(kRequestOnly));
    for (const quillet::ArgsField& f : quillet::ArgsFields()) out.insert(f.name);
    return out;
  }();
  return names;
}

// `name` as interned host text, kept (under the GIL) so the object's
// lookups match it by identity; past the bound, made for the read only.
py::object attribute_name(const std::string& name) {
  constexpr size_t kKept = 1024;
  static auto& kept = *new std::unordered_map<std::string, PyObject*>();  // held for the process
  if (auto it = kept.find(name); it != kept.end()) return py::reinterpret_borrow<py::object>(it->second);
  PyObject* s = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (!s) throw py::error_already_set();
  PyUnicode_InternInPlace(&s);
  if (kept.size() < kKept) kept.emplace(name, Py_NewRef(s));
  return py::reinterpret_steal<py::object>(s);
}

// The host's exception again, as its getter raised it.
[[noreturn]] void raise_again(const py::error_already_set& e) {
  HostGil gil;
  PyErr_Restore(e.type().inc_ref().ptr(), e.value().inc_ref().ptr(), e.trace().inc_ref().ptr());
  throw py::error_already_set();
}

}  // namespace

// Under the GIL. A name whose getter raised keeps its exception; a value
// that fails to convert stays out of the copy, read again when asked.
template <class Names>
void HostRequest::read(const Names& names) {
  type_name_ = type_name_of(live_.object());
  for (const auto& name : names) {
    std::string key(name);
    py::object held;
    try {
      held = lookup_attr(live_.object(), attribute_name(key));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
      raised_.emplace(std::move(key), std::move(e));
      continue;
    }
    std::optional<flashpy::Value> v;
    if (held && kept_error([&] { v = from_py(held); })) continue;
    if (v && records_ == Records::kOwn) v = taken_.own(key, *v);
    copy_.emplace(std::move(key), std::move(v));
  }
}

HostRequest::HostRequest(py::object obj, std::span<const std::string_view> names, Records records)
    : live_(obj), records_(records) {
  HostGil gil;
  read(names);
}

HostRequest::HostRequest(py::object obj, Records records) : live_(obj), records_(records) {
  HostGil gil;
  std::set<std::string, std::less<>> names = request_names();
  // The object's own attributes: its __dict__'s keys (none without one).
  py::object own = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(obj.ptr(), nullptr));
  if (!own) PyErr_Clear();
  for (py::handle key : own ? own : py::dict()) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_Check(key.ptr()) ? PyUnicode_AsUTF8AndSize(key.ptr(), &n) : nullptr;
    if (s) names.emplace(s, static_cast<size_t>(n));
    else PyErr_Clear();
  }
  read(names);
}

HostRequest::~HostRequest() = default;

flashpy::Value HostRequest::get(const std::string& name) const {
  if (auto r = raised_.find(name); r != raised_.end()) raise_again(r->second);
  auto it = copy_.find(name);
  if (it == copy_.end()) return live_.get(name);
  if (!it->second) throw support::AttributeError("'" + type_name_ + "' object has no attribute '" + name + "'");
  return *it->second;
}

bool HostRequest::has(const std::string& name) const {
  if (auto r = raised_.find(name); r != raised_.end()) raise_again(r->second);
  auto it = copy_.find(name);
  return it == copy_.end() ? live_.has(name) : it->second.has_value();
}

void HostRequest::set(const std::string& name, const flashpy::Value& value) {
  reply_.set(name, value);
  raised_.erase(name);
  copy_.insert_or_assign(name, value);
}

void HostRequest::set_at_once(const std::string& name, const flashpy::Value& value) {
  live_.set(name, value);
  raised_.erase(name);
  copy_.insert_or_assign(name, value);
}

void HostRequest::answer() {
  HostGil gil;
  std::string field;
  refused_ = kept_refusal(field, [&] {
    taken_.answer(&field);
    reply_.answer(live_, &field);
  });
}

void HostRequest::answer_members(std::shared_ptr<const args::Args> record, std::span<const char* const> names) {
  for (const char* name : names) set(name, MemberToHost(record, name));
}

void HostRequest::append_items(const std::string& name, const flashpy::ValueList& items) {
  reply_.append(name, items);
  // the copy holds the list as the call left it
  if (auto it = copy_.find(name); it != copy_.end() && it->second) it->second = flashpy::with_items(*it->second, items);
}

}  // namespace flashpy
