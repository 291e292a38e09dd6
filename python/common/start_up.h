#pragma once
// Every module's start-up: FLASHPY_MODULE(Name, m) { ... } in place of
// PYBIND11_MODULE.
#include <pybind11/pybind11.h>

// The undoing of a failed start-up edits the binding library's own
// registries, and the module macro below is built from its internal macros:
// both are those of this one version of the library.
static_assert(PYBIND11_VERSION_MAJOR == 2 && PYBIND11_VERSION_MINOR == 10 && PYBIND11_VERSION_PATCH == 3,
              "python/common/start_up is written against pybind11 2.10.3 only: check its registries and macros");

namespace flashpy {

// body(m), and m for the host. A failure undoes the type registrations the
// start-up made (the process-wide registry keeps only those of start-ups that
// finished, a module it loaded first among them), so that the next import
// runs the start-up again from its start. The failure is the import's
// ImportError, except the host's interruption (an exception that is no
// Exception), which the import raises as it is. What only a first run of a
// start-up makes (an object made once for the process) the next import takes
// from the module the failed one left.
PyObject* init_module_object(const char* module_name, pybind11::module_& m, void (*body)(pybind11::module_&));

}  // namespace flashpy

#define FLASHPY_MODULE(name, variable)                                                                        \
  static ::pybind11::module_::module_def PYBIND11_CONCAT(flashpy_module_def_, name);                       \
  static void PYBIND11_CONCAT(flashpy_init_, name)(::pybind11::module_&);                                   \
  PYBIND11_PLUGIN_IMPL(name) {                                                                              \
    PYBIND11_CHECK_PYTHON_VERSION                                                                           \
    PYBIND11_ENSURE_INTERNALS_READY                                                                         \
    auto m = ::pybind11::module_::create_extension_module(PYBIND11_TOSTRING(name), nullptr,                 \
                                                          &PYBIND11_CONCAT(flashpy_module_def_, name));     \
    return ::flashpy::init_module_object(PYBIND11_TOSTRING(name), m, &PYBIND11_CONCAT(flashpy_init_, name)); \
  }                                                                                                         \
  void PYBIND11_CONCAT(flashpy_init_, name)(::pybind11::module_ & (variable))
