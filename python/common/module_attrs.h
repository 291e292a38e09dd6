#pragma once
// Module attributes: constants, attributes read at each access, and
// properties that read (and with a setter write) the state, carried by a
// subclass of the module type made for the module.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"

// A constant by its own name, for def_numbers.
#define FLASHPY_NUMBER(c) std::pair<const char*, int64_t>{#c, int64_t{c}}

namespace flashpy {

namespace py = pybind11;

inline void def_numbers(flashpy::module_& m, std::initializer_list<std::pair<const char*, int64_t>> numbers) {
  for (const auto& [name, value] : numbers) m.attr(name) = value;
}

// Attributes read at each access, get(name) for each of `names`: the
// module's __getattr__ and __dir__; `import *` takes only its own names.
template <class Get>
void def_read_attrs(flashpy::module_& m, std::span<const char* const> names, Get get) {
  const std::string module = py::str(m.attr("__name__"));
  m.def("__getattr__", [names, get, module](const std::string& name) {
    if (std::ranges::find(names, name) == names.end())
      throw py::attribute_error("module '" + module + "' has no attribute '" + name + "'");
    return get(name);
  });
  py::handle self = m;
  m.def("__dir__", [self, names] {
    py::list out = py::module_::import("builtins").attr("sorted")(self.attr("__dict__"));
    for (const char* name : names) out.append(name);
    return out;
  });
}

// The names of a module with properties: its own names and the properties'.
inline py::list module_names(py::handle module) {
  py::object property = py::module_::import("builtins").attr("property");
  py::object names = py::module_::import("builtins").attr("set")(module.attr("__dict__"));
  for (py::handle item : py::type::of(module).attr("__dict__").attr("items")()) {
    auto pair = py::reinterpret_borrow<py::tuple>(item);
    if (py::isinstance(pair[1], property)) names.attr("add")(pair[0]);
  }
  return py::module_::import("builtins").attr("sorted")(names);
}

// The module's own subclass, made on first use; dir() and `import *` list
// its properties beside its names.
inline py::object module_class(flashpy::module_& m) {
  py::object module_type = py::module_::import("types").attr("ModuleType");
  py::object cls = py::type::of(m);
  if (!cls.is(module_type)) return cls;
  py::dict ns;
  ns["__slots__"] = py::tuple();
  ns["__module__"] = m.attr("__name__");
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  cls = type(py::str(m.attr("__name__")) + py::str("Module"), py::make_tuple(module_type), ns);
  py::setattr(cls, "__dir__", flashpy::function([](py::handle self) { return module_names(self); }, py::is_method(cls)));
  py::object property = py::module_::import("builtins").attr("property");
  py::setattr(cls, "__all__", property(flashpy::function([](py::handle self) {
                py::list out;
                for (py::handle name : module_names(self))
                  if (!py::str(name).cast<std::string>().starts_with("_")) out.append(name);
                return out;
              })));
  m.attr("__class__") = cls;
  return cls;
}

// `name` as a property of the module; fset none makes it read-only.
inline void def_module_property(flashpy::module_& m, const char* name, py::object fget, py::object fset = py::none()) {
  py::object property = py::module_::import("builtins").attr("property");
  // the module object the property passes is dropped
  py::object get = flashpy::function([fget](py::handle) { return fget(); });
  py::object set = fset.is_none() ? py::none()
                                  : py::object(flashpy::function([fset](py::handle, py::object v) { fset(v); }));
  py::setattr(module_class(m), name, property(get, set));
  if (py::hasattr(m.attr("__dict__"), "pop")) m.attr("__dict__").attr("pop")(name, py::none());
}

}  // namespace flashpy
