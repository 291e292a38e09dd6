#include "python/common/args_caster.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/args_fields.h"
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

// Sets each member the call changed back on the host object. It runs as the
// call's temporaries are released, where nothing can be raised: a failure
// is reported as unraisable.
void answer(HostCopy& copy) {
  try {
    for (const char* name : changed_members(copy.before, *copy.record))
      py::setattr(copy.host, name, copy.own.attr(name));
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
      f.set(*rec, field_value(f, *v));
    else
      absent.push_back(f.name);
  }
  unset_members(*rec, absent);
  auto copy = std::make_unique<HostCopy>(HostCopy{py::reinterpret_borrow<py::object>(host), own, rec.get(), *rec});
  // Released with the call's other temporaries; it holds the record until it
  // has answered.
  py::capsule done(copy.get(), [](void* p) {
    std::unique_ptr<HostCopy> c(static_cast<HostCopy*>(p));
    answer(*c);
  });
  copy.release();
  py::detail::loader_life_support::add_patient(done);
  return own.release().ptr();
}

}  // namespace

void accept_host_records() {
  py::detail::get_type_info(typeid(args::Args))->implicit_conversions.push_back(&read_host_record);
}

}  // namespace flashpy
