#include "python/common/start_up.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "python/common/host_gil.h"

namespace flashpy {

namespace {

namespace py = pybind11;

// The module a bound type was made in, read without running host code.
std::string module_of(PyTypeObject* type) {
  PyObject* name = type && type->tp_dict ? PyDict_GetItemString(type->tp_dict, "__module__") : nullptr;
  const char* text = name && PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
  return text ? text : "";
}

// The module a failed start-up left, per name (held for the process: its
// functions name it as their scope).
std::map<std::string, PyObject*>& left_by_failed() {
  static std::map<std::string, PyObject*> modules;
  return modules;
}

// What only a first run made (names `m` lacks), from the failed module.
void take_from_failed(const std::string& module_name, module_& m) {
  auto it = left_by_failed().find(module_name);
  if (it == left_by_failed().end()) return;
  py::dict to = m.attr("__dict__");
  for (auto item : py::handle(it->second).attr("__dict__").cast<py::dict>())
    if (!to.contains(item.first)) to[item.first] = item.second;
}

// Keeps `m` as the failed module, with what an earlier failed one alone made.
void keep_failed(const std::string& module_name, module_& m) {
  take_from_failed(module_name, m);
  PyObject*& kept = left_by_failed()[module_name];
  Py_XDECREF(kept);
  kept = m.inc_ref().ptr();
}

// The start-ups under way on the importing thread, innermost last (a module
// loads another first), and the types each took from the one that failed.
struct StartUp {
  std::string name;
  std::set<PyObject*> taken;
};
std::vector<StartUp>& start_ups() {
  thread_local std::vector<StartUp> running;
  return running;
}

// The interpreter the module was built for runs it.
bool built_for_this_host() {
  char built[16];
  std::snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
  const char* running = Py_GetVersion();
  const size_t n = std::strlen(built);
  if (std::strncmp(running, built, n) == 0 && (running[n] < '0' || running[n] > '9')) return true;
  PyErr_Format(PyExc_ImportError, "the module was built for the host %s, this one is %s", built, running);
  return false;
}

PyObject* run_start_up(const char* module_name, module_& m, void (*body)(module_&)) {
  share_host_leftovers();
  try {
    start_ups().push_back({module_name, {}});
    struct Ends {
      ~Ends() { start_ups().pop_back(); }
    } ends;
    body(m);
    take_from_failed(module_name, m);
    return m.ptr();
  } catch (py::error_already_set& e) {
    keep_failed(module_name, m);
    if (e.matches(PyExc_BaseException) && !e.matches(PyExc_Exception))
      e.restore();
    else
      py::raise_from(e, PyExc_ImportError, "initialization failed");
  } catch (const std::exception& e) {
    keep_failed(module_name, m);
    // The host's own exception that stopped the work is the import's.
    if (!raise_kept_host_error()) PyErr_SetString(PyExc_ImportError, e.what());
  }
  return nullptr;
}

}  // namespace

namespace call_end {
bool take_again(py::handle type) {
  if (start_ups().empty() || !left_by_failed().contains(start_ups().back().name)) return false;
  const std::string made_in = module_of(reinterpret_cast<PyTypeObject*>(type.ptr()));
  StartUp& running = start_ups().back();
  if (made_in != running.name && !made_in.starts_with(running.name + ".")) return false;
  running.taken.insert(type.ptr());
  return true;
}

bool taken_again(py::handle type) { return !start_ups().empty() && start_ups().back().taken.contains(type.ptr()); }
}  // namespace call_end

PyObject* start_module(const char* module_name, py::module_::module_def* def, void (*body)(module_&)) {
  if (!built_for_this_host()) return nullptr;
  try {
    auto m = py::reinterpret_borrow<module_>(py::module_::create_extension_module(module_name, nullptr, def));
    return run_start_up(module_name, m, body);
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

}  // namespace flashpy
