#include "python/common/args_caster.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args/cfg_diff.h"
#include "args/host_records.h"
#include "args/ld_call_para.h"
#include "args/rst2dld_info.h"
#include "args/trans_para.h"
#include "args/wrap_call_ctx.h"
#include "config/args_fields.h"
#include "platform/serial_port.h"
#include "product/corrand.h"
#include "product/halvery.h"
#include "python/common/member_values.h"
#include "python/common/own_records.h"
#include "support/ini.h"
#include "python/common/args_rows.h"
#include "python/common/pyhost.h"

namespace flashpy {

namespace py = pybind11;

namespace {

// The host's attribute `name`, or nothing when it has none; any other error
// of the read is the host's.
std::optional<py::object> host_attr(py::handle host, const std::string& name) {
  PyObject* v = PyObject_GetAttrString(host.ptr(), name.c_str());
  if (v) return py::reinterpret_steal<py::object>(v);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return std::nullopt;
}

// The call's record of a host object and what it is answered from.
struct HostCopy {
  py::object host;
  py::object own;  // the record as a Tessary.Args, for the binding's conversions
  args::Args* record;
  args::Args before;
};

// The call's record `rec` as the host reads its members (a Tessary.Args):
// a copy holding records of its own where the system shares them.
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

// Sets each member the call changed back on the host object.
void answer(HostCopy& copy) {
  const auto names = changed_members(copy.before, *copy.record);
  if (names.empty()) return;
  const py::object view = host_view(*copy.record);
  for (const char* name : names) py::setattr(copy.host, name, member_to_host(view, name));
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
// Each module holds its own casters: every module that answers a member
// converts it, as it loads.
const bool kMemberOfCaster = [] {
  add_record_caster(typeid(MemberOf), [](py::handle) { return std::shared_ptr<void>(); }, &member_of_to_host);
  return true;
}();

// The records the members hold, as the conversions see the host's objects:
// each module converts every member alike, as it loads.
template <class T>
void register_host_copy(T (*copy)(const T&)) {
  add_record_caster(
      typeid(T),
      [copy](py::handle h) -> std::shared_ptr<void> {
        if (!py::isinstance<T>(h)) return nullptr;
        return std::make_shared<T>(copy(h.cast<const T&>()));
      },
      [copy](std::shared_ptr<void> p) { return py::cast(copy(*std::static_pointer_cast<T>(p))); });
}
const bool kMemberRecords = [] {
  register_host_record<args::LdCallParaClass>();
  register_host_record<args::DldInfoClass>();
  register_host_record<args::QueryAgDldClass>();
  register_host_record<args::Rst2DldInfoClass>();
  register_host_record<args::WrapCallCtxClass>();
  register_host_record<args::TransParaClass>(&own_trans_para);
  register_host_record<args::CfgDiffCls>();
  register_host_record<args::TResidentImg>();
  register_host_record<args::TFleximg>();
  register_host_record<args::TPkgFlximg>();
  register_host_record<corrand::PkgRgMdSynCtl>();
  register_host_record<halvery::HalveryClass>();
  register_host_record<platform::SerialPort>();
  register_host_record<support::IniDocument>();
  register_host_copy(&owned_copy<args::LineConfig>);
  return true;
}();

// The host objects read on this thread whose answer is still due, in the
// order read.
thread_local std::vector<HostCopy*> t_due;

// The answer as the call's temporaries are released, where nothing can be
// raised: a failure is reported as unraisable.
void answer_at_release(HostCopy& copy) {
  try {
    answer(copy);
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("answering the host's record");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    PyErr_WriteUnraisable(copy.host.ptr());
  }
}

// The implicit conversion of any object but None into the call's record.
PyObject* read_host_record(PyObject* obj, PyTypeObject*) {
  if (obj == Py_None) return nullptr;
  py::handle host(obj);
  auto rec = std::make_shared<args::Args>();
  py::object own = py::cast(rec);
  std::vector<std::string> absent;
  for (const quillet::ArgsField& f : quillet::ArgsFields()) {
    if (!f.settable()) continue;
    if (auto v = host_attr(host, f.name))
      set_member(f, *rec, field_value(f, *v));
    else
      absent.push_back(f.name);
  }
  unset_members(*rec, absent);
  auto copy = std::make_unique<HostCopy>(HostCopy{py::reinterpret_borrow<py::object>(host), own, rec.get(), *rec});
  // Released with the call's other temporaries; it holds the record until it
  // has answered.
  py::capsule done(copy.get(), [](void* p) {
    std::unique_ptr<HostCopy> c(static_cast<HostCopy*>(p));
    if (auto due = std::find(t_due.begin(), t_due.end(), c.get()); due != t_due.end()) {
      t_due.erase(due);
      answer_at_release(*c);
    }
  });
  t_due.push_back(copy.release());
  py::detail::loader_life_support::add_patient(done);
  return own.release().ptr();
}

}  // namespace

namespace {

// The answers due since the first `from` (raising), taken off the list.
void answer_due(size_t from) {
  if (t_due.size() <= from) return;
  const std::vector<HostCopy*> due(t_due.begin() + static_cast<std::ptrdiff_t>(from), t_due.end());
  t_due.resize(from);
  for (HostCopy* copy : due) answer(*copy);
}

// The conversion the bound type runs is the one of the module that bound it,
// and so is its list: every module's calls reach the list through these.
struct DueList {
  size_t (*size)();
  void (*answer_from)(size_t);
};
constexpr DueList kDueList{[] { return t_due.size(); }, &answer_due};
constexpr const char* kDueListName = "flashpy.host_record_answers";

const DueList* due_list() {
  static const DueList* list = nullptr;
  if (!list) list = static_cast<const DueList*>(py::get_shared_data(kDueListName));
  return list;
}

}  // namespace

flashpy::Value MemberToHost(std::shared_ptr<const args::Args> record, const char* name) {
  return flashpy::record_value(std::make_shared<MemberOf>(MemberOf{std::move(record), name}));
}

HostRecordAnswers::HostRecordAnswers() : from_(due_list() ? due_list()->size() : 0) {}

void HostRecordAnswers::answer() {
  if (const DueList* list = due_list()) list->answer_from(from_);
}

void accept_host_records() {
  py::detail::get_type_info(typeid(args::Args))->implicit_conversions.push_back(&read_host_record);
  py::set_shared_data(kDueListName, const_cast<DueList*>(&kDueList));
}

}  // namespace flashpy
