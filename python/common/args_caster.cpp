#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/args_fields.h"
#include "python/common/call_ends.h"
#include "python/common/member_values.h"
#include "python/common/record_rows.h"
#include "python/common/args_rows.h"
#include "python/common/pyhost.h"

namespace flashpy {

namespace py = pybind11;

namespace {

// The call's record `rec` as the host reads its members (a Tessary.Args),
// holding records of its own where the system shares them.
py::object host_view(const args::Args& rec) {
  auto view = std::make_shared<args::Args>(rec);
  own_shared(*view);
  return py::cast(view);
}

// The member `name` of a view as the host reads it; the production lines,
// which the record's getter shows in place, as the host's copy of its own.
py::object member_to_host(const py::object& view, const char* name) {
  if (std::string_view(name) == "lineconfig") return py::cast(owned_copy(view.cast<const args::Args&>().lineconfig));
  return view.attr(name);
}

void answer(py::handle host, const args::Args& before, const args::Args& record) {
  const auto names = changed_members(before, record);
  if (names.empty()) return;
  const py::object view = host_view(record);
  for (const char* name : names) py::setattr(host, name, member_to_host(view, name));
}

// A member of a record, converted when it reaches the host.
struct MemberOf {
  std::shared_ptr<const args::Args> record;
  const char* name;
};
py::object member_of_to_host(std::shared_ptr<void> p) {
  const auto member = std::static_pointer_cast<MemberOf>(p);
  return member_to_host(host_view(*member->record), member->name);
}
template <class T>
std::shared_ptr<T> own_copy(const T& t) {
  return std::make_shared<T>(owned_copy(t));
}
// Each module makes its own casters as it loads: the members it answers and
// the records the call's record holds (as copies of their own where shared).
const bool kCasters = [] {
  add_record_caster(typeid(MemberOf), [](py::handle) { return std::shared_ptr<void>(); }, &member_of_to_host);
  EachHeldRecord([]<class T, bool by_value>() {
    if constexpr (by_value)
      register_host_record<T, true>(own_copy<T>);
    else if constexpr (requires(T& t) { own_parts(t); })
      register_host_record<T>(own_copy<T>);
    else if constexpr (!support::Listed<T> || support::TakenAs<T>() != support::TakeAs::none)
      register_host_record<T>();
  });
  return true;
}();

std::shared_ptr<args::Args> read_host_record(py::handle host) {
  auto rec = std::make_shared<args::Args>();
  std::vector<std::string> absent;
  for (const quillet::ArgsField& f : quillet::ArgsFields()) {
    if (!f.settable()) continue;
    if (py::object v = lookup_attr(host, py::str(f.name)))
      set_member(f, *rec, field_value(f, v));
    else
      absent.push_back(f.name);
  }
  unset_members(*rec, absent);
  return rec;
}

}  // namespace

// A record read from a host object and what it is answered from.
struct HostArgsReads::Copy {
  py::object host;
  std::shared_ptr<args::Args> record;
  args::Args before;
};

HostArgsReads::HostArgsReads() = default;
HostArgsReads::~HostArgsReads() = default;

std::shared_ptr<args::Args> HostArgsReads::take(py::handle obj) {
  if (obj.is_none()) return nullptr;
  if (py::isinstance<args::Args>(obj)) return held_.emplace_back(obj.cast<std::shared_ptr<args::Args>>());
  std::shared_ptr<args::Args> rec = read_host_record(obj);
  copies_.push_back(std::make_unique<Copy>(Copy{py::reinterpret_borrow<py::object>(obj), rec, *rec}));
  return rec;
}

void HostArgsReads::answer() {
  for (const auto& copy : std::exchange(copies_, {})) flashpy::answer(copy->host, copy->before, *copy->record);
}

flashpy::Value MemberToHost(std::shared_ptr<const args::Args> record, const char* name) {
  return flashpy::record_value(std::make_shared<MemberOf>(MemberOf{std::move(record), name}));
}

}  // namespace flashpy
