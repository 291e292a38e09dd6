#pragma once
// Every module's start-up: FLASHPY_MODULE(Name, m) { ... } in place of
// PYBIND11_MODULE, m a flashpy::module_ (call_ends.h).
#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"

namespace flashpy {

// The module `module_name` made from `def`, body(m) run on it, and m for the
// host. A failure leaves the types the start-up bound to the next import of
// the module, which takes them as they are (class_); the process-wide
// registry keeps those of start-ups that finished, a module it loaded first
// among them. The failure is the import's ImportError, except the host's
// interruption (an exception that is no Exception), which the import raises
// as it is. What only a first run of a start-up makes (an object made once
// for the process) the next import takes from the module the failed one
// left.
PyObject* start_module(const char* module_name, pybind11::module_::module_def* def, void (*body)(module_&));

}  // namespace flashpy

#define FLASHPY_MODULE(name, variable)                                                        \
  static void flashpy_init_##name(::flashpy::module_&);                                       \
  extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##name() {               \
    static ::pybind11::module_::module_def def;                                                \
    return ::flashpy::start_module(#name, &def, &flashpy_init_##name);                        \
  }                                                                                            \
  void flashpy_init_##name(::flashpy::module_&(variable))
