#include "python/common/parts.h"

#include "python/common/host_gil.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace flashpy {

namespace {

struct Part {
  int rank;
  BindPart bind;
};

std::map<std::string, std::vector<Part>>& registry() {
  static std::map<std::string, std::vector<Part>> parts;
  return parts;
}

// What the imports of a module bound so far: the shares done, in rank order,
// and the module they went into (kept for the process: its functions name it
// as their scope).
struct Bound {
  size_t done = 0;
  PyObject* module = nullptr;
};
std::map<std::string, Bound>& bound() {
  static std::map<std::string, Bound> done;
  return done;
}

// The attributes of an earlier import's module that m has not got.
void take_bound(PyObject* earlier, pybind11::module_& m) {
  pybind11::dict to = m.attr("__dict__");
  for (auto item : pybind11::handle(earlier).attr("__dict__").cast<pybind11::dict>())
    if (!to.contains(item.first)) to[item.first] = item.second;
}

}  // namespace

bool register_part(const char* module_name, int rank, BindPart part) {
  registry()[module_name].push_back({rank, std::move(part)});
  return true;
}

void bind_parts(const char* module_name, pybind11::module_& m) {
  auto it = registry().find(module_name);
  if (it == registry().end()) return;
  std::vector<Part> parts = it->second;
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.rank < b.rank; });
  Bound& b = bound()[module_name];
  if (b.module) take_bound(b.module, m);
  b.module = m.inc_ref().ptr();
  for (; b.done < parts.size(); ++b.done) parts[b.done].bind(m);
}

PyObject* init_module_object(pybind11::module_& m, void (*body)(pybind11::module_&)) {
  try {
    body(m);
    return m.ptr();
  } catch (pybind11::error_already_set& e) {
    if (e.matches(PyExc_BaseException) && !e.matches(PyExc_Exception)) {
      e.restore();
      return nullptr;
    }
    pybind11::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    // The host's own exception that stopped the work is the import's.
    if (raise_kept_host_error()) return nullptr;
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}

}  // namespace flashpy
