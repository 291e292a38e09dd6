#pragma once
// A module bound from several files: each file registers its share with a
// rank (lower binds first, so base classes come before derived ones), and
// the module's init binds them in rank order.
#include <functional>

#include <pybind11/pybind11.h>

namespace flashpy {

using BindPart = std::function<void(pybind11::module_&)>;

// Registers a share of the module `module_name`; call from a static initialiser.
bool register_part(const char* module_name, int rank, BindPart part);
// Binds every registered share of `module_name` in rank order. An import
// that follows a failed one takes what the shares bound then (the types stay
// registered for the process) and runs the shares from the one that failed:
// a share that can fail (its imports, its start-up work) binds no type.
void bind_parts(const char* module_name, pybind11::module_& m);

// The module's init (FLASHPY_MODULE): body(m), and m for the host; a failure
// is the import's ImportError, except the host's interruption (an exception
// that is no Exception), which the import raises as it is.
PyObject* init_module_object(pybind11::module_& m, void (*body)(pybind11::module_&));

}  // namespace flashpy

// As PYBIND11_MODULE, through init_module_object.
#define FLASHPY_MODULE(name, variable)                                                                      \
  static ::pybind11::module_::module_def PYBIND11_CONCAT(flashpy_module_def_, name);                     \
  static void PYBIND11_CONCAT(flashpy_init_, name)(::pybind11::module_&);                                 \
  PYBIND11_PLUGIN_IMPL(name) {                                                                            \
    PYBIND11_CHECK_PYTHON_VERSION                                                                         \
    PYBIND11_ENSURE_INTERNALS_READY                                                                       \
    auto m = ::pybind11::module_::create_extension_module(PYBIND11_TOSTRING(name), nullptr,               \
                                                          &PYBIND11_CONCAT(flashpy_module_def_, name));   \
    return ::flashpy::init_module_object(m, &PYBIND11_CONCAT(flashpy_init_, name));                       \
  }                                                                                                       \
  void PYBIND11_CONCAT(flashpy_init_, name)(::pybind11::module_ & (variable))

// In a binding share: FLASHPY_PART(Torvane, 20, line) { m.def(...); }
#define FLASHPY_PART(module, rank, tag)                                          \
  static void flashpy_part_##module##_##tag(pybind11::module_& m);              \
  static const bool flashpy_part_reg_##module##_##tag =                         \
      ::flashpy::register_part(#module, rank, &flashpy_part_##module##_##tag);  \
  static void flashpy_part_##module##_##tag(pybind11::module_& m)
