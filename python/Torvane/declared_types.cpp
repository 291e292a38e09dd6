/*
 * Swaps a bound function for a plain host function that can carry a type annotation, which a
 * built-in function object cannot hold. The maker is compiled from source text once; each request
 * then builds a forwarder and sets it over the old attribute.
 */
#include "python/Torvane/declared_types.h"

#include <string>

#include <pybind11/eval.h>

namespace flashpy {

namespace py = pybind11;

namespace {

// The names come from the binding, never from the host.
constexpr const char* kForwarder = R"(
def declared(f, name, params, param, declared_type, module, qualname):
    listed = ", ".join(params)
    space = {"_f": f}
    exec("def %s(%s):\n    return _f(%s)\n" % (name, listed, listed), space)
    g = space[name]
    g.__annotations__ = {param: declared_type}
    g.__doc__ = f.__doc__
    g.__module__ = module
    g.__qualname__ = qualname
    return g
)";

py::object forwarder() {
  py::dict space;
  space["__builtins__"] = py::module_::import("builtins");
  py::exec(kForwarder, space);
  return space["declared"];
}

}  // namespace

void declare_param_type(py::handle holder, const char* name, std::initializer_list<const char*> params,
                        const char* param, py::handle type) {
  static const py::object make = forwarder();
  const bool of_class = PyType_Check(holder.ptr());
  // A class's operation is looked up in its own `__dict__`, so an inherited one raises KeyError
  // here.
  py::object bound = of_class ? py::object(holder.attr("__dict__")[name]) : py::object(holder.attr(name));
  // pybind11 wraps a method in an instancemethod; the function inside takes self as an ordinary
  // first argument.
  if (of_class && py::hasattr(bound, "__func__")) bound = bound.attr("__func__");
  py::list names;
  for (const char* p : params) names.append(p);
  const py::object module = of_class ? holder.attr("__module__") : holder.attr("__name__");
  const std::string qualname =
      of_class ? py::str(holder.attr("__qualname__")).cast<std::string>() + "." + name : std::string(name);
  // The forwarder has no defaults: a caller must give every name in `params`.
  py::setattr(holder, name, make(bound, name, names, param, type, module, qualname));
}

}  // namespace flashpy
