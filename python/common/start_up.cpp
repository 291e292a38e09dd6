#include "python/common/start_up.h"

#include <map>
#include <string>
#include <typeindex>
#include <unordered_set>
#include <vector>

#include "python/common/call_ends.h"
#include "python/common/host_gil.h"
#include "python/common/host_leftovers.h"

namespace flashpy {

namespace {

namespace py = pybind11;

// The module a bound type was made in (its "__module__"), read without
// running any of the host's code.
std::string module_of(PyTypeObject* type) {
  PyObject* name = type && type->tp_dict ? PyDict_GetItemString(type->tp_dict, "__module__") : nullptr;
  const char* text = name && PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
  return text ? text : "";
}

// Takes out of the process-wide registry every type the start-up of
// `module_name` made: those of a module it loaded first and that finished
// are another module's and stay. The types themselves live on in the failed
// module (and its objects) as plain host types.
void unregister_types_of(const std::string& module_name) {
  auto& in = py::detail::get_internals();
  std::vector<std::type_index> gone;
  std::unordered_set<const py::detail::type_info*> infos;
  for (const auto& [index, info] : in.registered_types_cpp) {
    if (module_of(info->type) != module_name) continue;
    gone.push_back(index);
    infos.insert(info);
  }
  for (const std::type_index& index : gone) {
    in.registered_types_cpp.erase(index);
    in.direct_conversions.erase(index);
  }
  for (auto it = in.registered_types_py.begin(); it != in.registered_types_py.end();) {
    bool ours = false;
    for (const auto* info : it->second) ours = ours || infos.count(info) != 0;
    it = ours ? in.registered_types_py.erase(it) : std::next(it);
  }
  for (auto it = in.inactive_override_cache.begin(); it != in.inactive_override_cache.end();) {
    bool ours = false;
    for (const auto* info : infos) ours = ours || it->first == reinterpret_cast<const PyObject*>(info->type);
    it = ours ? in.inactive_override_cache.erase(it) : std::next(it);
  }
}

// The module a failed start-up left, per module name (held for the process:
// its functions name it as their scope).
std::map<std::string, PyObject*>& left_by_failed() {
  static std::map<std::string, PyObject*> modules;
  return modules;
}

// The names of the failed module `m` has not got after a start-up: what
// only the first run made.
void take_from_failed(const std::string& module_name, py::module_& m) {
  auto it = left_by_failed().find(module_name);
  if (it == left_by_failed().end()) return;
  py::dict to = m.attr("__dict__");
  for (auto item : py::handle(it->second).attr("__dict__").cast<py::dict>())
    if (!to.contains(item.first)) to[item.first] = item.second;
}

// Keeps `m` as the module a failed start-up left, with what an earlier
// failed one alone made.
void keep_failed(const std::string& module_name, py::module_& m) {
  take_from_failed(module_name, m);
  PyObject*& kept = left_by_failed()[module_name];
  Py_XDECREF(kept);
  kept = m.inc_ref().ptr();
}

}  // namespace

PyObject* init_module_object(const char* module_name, py::module_& m, void (*body)(py::module_&)) {
  share_host_leftovers();
  try {
    body(m);
    take_from_failed(module_name, m);
    end_calls_through_ours(module_name, m);
    return m.ptr();
  } catch (py::error_already_set& e) {
    keep_failed(module_name, m);
    unregister_types_of(module_name);
    if (e.matches(PyExc_BaseException) && !e.matches(PyExc_Exception)) {
      e.restore();
      return nullptr;
    }
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    keep_failed(module_name, m);
    unregister_types_of(module_name);
    // The host's own exception that stopped the work is the import's.
    if (raise_kept_host_error()) return nullptr;
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}

}  // namespace flashpy
