/*
 * Builds a subclass of list and one of dict at run time, each with its editing methods replaced by
 * ones that raise TypeError, and fills instances of them from the given items. Being real
 * subclasses, they pass isinstance checks and read through the base's own methods.
 */
#include "python/common/read_only.h"

#include <initializer_list>
#include <string>

#include "python/common/call_ends.h"

namespace flashpy {

namespace {

// A subclass of `base` whose edits raise; copied (by its reduction) and
// pickled as a `base`.
py::object read_only_class(const char* name, py::handle base, std::initializer_list<const char*> edits) {
  py::dict ns;
  // Empty slots leave instances without a __dict__, so no new attributes can be set on them
  // either.
  ns["__slots__"] = py::tuple();
  ns["__module__"] = py::str("Tessary");
  const std::string refusal = std::string("'") + name + "' is read-only: the member is the module's own";
  // Only the names listed are blocked; an editing method left out would still work through the
  // base.
  for (const char* edit : edits)
    ns[edit] = flashpy::function([refusal](py::args, py::kwargs) -> py::object { throw py::type_error(refusal); });
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = type(py::str(name), py::make_tuple(base), ns);
  const py::object plain = py::reinterpret_borrow<py::object>(base);
  // Set after the class exists because is_method needs it. The reduction names the plain base and
  // a plain copy of the contents.
  py::setattr(cls, "__reduce_ex__",
              flashpy::function([plain](py::handle self, py::handle) { return py::make_tuple(plain, py::make_tuple(plain(self))); },
                               py::is_method(cls)));
  return cls;
}

}  // namespace

// Each class made once; kept for the life of the process (never released at exit).
py::list read_only_list(py::handle items) {
  static const auto* cls = new py::object(
      read_only_class("ReadOnlyList", reinterpret_cast<PyObject*>(&PyList_Type),
                      {"append", "extend", "insert", "remove", "pop", "clear", "sort", "reverse", "__setitem__",
                       "__delitem__", "__iadd__", "__imul__"}));
  // The constructor copies the items, so later changes to the source do not show.
  return (*cls)(items);
}
py::dict read_only_dict(py::handle items) {
  static const auto* cls = new py::object(
      read_only_class("ReadOnlyDict", reinterpret_cast<PyObject*>(&PyDict_Type),
                      {"__setitem__", "__delitem__", "clear", "pop", "popitem", "setdefault", "update", "__ior__"}));
  return (*cls)(items);
}

}  // namespace flashpy
