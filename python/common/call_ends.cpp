#include "python/common/call_ends.h"

#include <cstddef>
#include <optional>
#include <unordered_set>

#include "python/common/host_gil.h"

namespace flashpy {

namespace {

namespace py = pybind11;

using Dispatch = PyObject* (*)(PyObject*, PyObject*, PyObject*);
Dispatch binding_dispatch() {
  static const Dispatch dispatch = [] {
    py::cpp_function probe([] {});
    return reinterpret_cast<Dispatch>(
        reinterpret_cast<void (*)()>(reinterpret_cast<PyCFunctionObject*>(probe.ptr())->m_ml->ml_meth));
  }();
  return dispatch;
}

// The dealloc every bound type has from the binding library's base object.
destructor binding_dealloc() {
  return reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base)->tp_dealloc;
}

void end_what_the_call_made(PyObject* result);

PyObject* dispatch_to_call_end(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* result = binding_dispatch()(self, args, kwargs);
  if (result) end_what_the_call_made(result);
  return end_host_call(result);
}

void dealloc_to_drop_end(PyObject* self) {
  binding_dealloc()(self);
  end_host_drop();
}

// The functions reachable from an object (a module, a type, a descriptor, a
// function of the host's language and what it holds), each once, without
// running the host's code.
class CallEnds {
 public:
  // Modules are visited only from a start-up: that module and its own
  // submodules (another module's functions are its own).
  explicit CallEnds(std::optional<std::string> module_name = std::nullopt)
      : prefix_(module_name ? std::optional<std::string>(*module_name + ".") : std::nullopt) {}

  void visit(PyObject* obj) {
    if (!obj || !seen_.insert(obj).second) return;
    if (PyCFunction_Check(obj)) return end_through_ours(reinterpret_cast<PyCFunctionObject*>(obj)->m_ml);
    if (PyInstanceMethod_Check(obj)) return visit(PyInstanceMethod_GET_FUNCTION(obj));
    if (PyMethod_Check(obj)) return visit(PyMethod_GET_FUNCTION(obj));
    if (PyType_Check(obj)) return visit_type(reinterpret_cast<PyTypeObject*>(obj));
    if (PyModule_Check(obj)) return visit_module(obj);
    if (PyFunction_Check(obj)) return visit_function(obj);
    if (Py_IS_TYPE(obj, &PyProperty_Type) || Py_TYPE(obj) == static_property_type()) {
      for (const char* part : {"fget", "fset", "fdel"}) visit_attr(obj, part);
    } else if (Py_IS_TYPE(obj, &PyStaticMethod_Type) || Py_IS_TYPE(obj, &PyClassMethod_Type)) {
      visit_attr(obj, "__func__");
    }
  }

 private:
  static PyTypeObject* static_property_type() {
    return reinterpret_cast<PyTypeObject*>(py::detail::get_internals().static_property_type);
  }
  static void end_through_ours(PyMethodDef* def) {
    if (reinterpret_cast<void (*)()>(def->ml_meth) == reinterpret_cast<void (*)()>(binding_dispatch()))
      def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&dispatch_to_call_end));
  }
  void visit_type(PyTypeObject* type) {
    if (type->tp_dealloc == binding_dealloc()) type->tp_dealloc = &dealloc_to_drop_end;
    visit_dict(type->tp_dict);
  }
  void visit_dict(PyObject* dict) {
    if (!dict || !PyDict_Check(dict)) return;
    PyObject *key = nullptr, *value = nullptr;
    for (Py_ssize_t pos = 0; PyDict_Next(dict, &pos, &key, &value);) visit(value);
  }
  void visit_module(PyObject* module) {
    if (!prefix_) return;
    const char* name = PyModule_GetName(module);
    if (!name) return PyErr_Clear();
    if (depth_++ == 0 || std::string(name).starts_with(*prefix_)) {
      visit(reinterpret_cast<PyObject*>(Py_TYPE(module)));  // its properties
      visit_dict(PyModule_GetDict(module));
    }
  }
  // A wrapper written in the host's language holds the binding's function
  // in its globals or its closure.
  void visit_function(PyObject* function) {
    visit_dict(PyFunction_GET_GLOBALS(function));
    PyObject* closure = PyFunction_GET_CLOSURE(function);
    if (!closure || !PyTuple_Check(closure)) return;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(closure); ++i) {
      PyObject* cell = PyTuple_GET_ITEM(closure, i);
      if (PyCell_Check(cell)) visit(PyCell_GET(cell));
    }
  }
  void visit_attr(PyObject* obj, const char* name) {
    PyObject* part = PyObject_GetAttrString(obj, name);
    if (!part) return PyErr_Clear();
    visit(part);
    Py_DECREF(part);
  }

  std::optional<std::string> prefix_;
  int depth_ = 0;
  std::unordered_set<PyObject*> seen_;
};

// The registered types when last visited, and the types of what calls
// handed out (one made by a call: a read-only list's) once visited.
std::size_t g_types_seen = 0;
std::unordered_set<PyTypeObject*> g_handed_out_types;

void visit_registered_types(CallEnds& ends) {
  const auto& types = py::detail::get_internals().registered_types_py;
  for (const auto& [type, infos] : types) ends.visit(reinterpret_cast<PyObject*>(type));
  g_types_seen = types.size();
}

// A function or type the call made and handed out, the type of what it
// handed out, and the types registered on first use (an iterator's). A type
// is walked once; a host function handed out is not walked (its globals are
// the host's).
void end_what_the_call_made(PyObject* result) {
  if (PyCFunction_Check(result)) CallEnds().visit(result);
  PyTypeObject* type = PyType_Check(result) ? reinterpret_cast<PyTypeObject*>(result) : Py_TYPE(result);
  const bool new_type = PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) && !g_handed_out_types.contains(type);
  const bool registered = py::detail::get_internals().registered_types_py.size() != g_types_seen;
  if (!new_type && !registered) return;
  CallEnds ends;
  if (new_type) {
    g_handed_out_types.insert(type);
    ends.visit(reinterpret_cast<PyObject*>(type));
  }
  if (registered) visit_registered_types(ends);
}

}  // namespace

void end_calls_through_ours(const std::string& module_name, py::module_& m) {
  CallEnds ends(module_name);
  ends.visit(m.ptr());
  visit_registered_types(ends);
}

}  // namespace flashpy
